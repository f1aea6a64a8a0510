// The caching binding against the lab's dc1 (VEXOLAB.TEST) through the real
// self-healing and AD bindings: an agent whose machine cache is a copy of
// the administrator's, a cache file in the test's directory, the helper
// double registered, and an ADBinding that counts every read it sends. Each
// body runs in a child (pristine process state) on a throw-away user,
// removed at the end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/adagent.h"
#include "binding/adbinding.h"
#include "binding/dnhelpers.h"
#include "binding/ldapbind.h"
#include "cache/adcachebind.h"
#include "cache/dbstore.h"
#include "cache/nocachemode.h"
#include "cache/vexocache.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/ulkexcept.h"
#include "tests/cache/support/cache_objects.h"
#include "tests/cache/support/helper_double.h"
#include "tests/support/child.h"
#include "tests/support/cleanup.h"
#include "tests/support/lab.h"
#include "tests/support/lab_agent_setup.h"
#include "tests/support/ldap_reject.h"
#include "tests/support/netenv.h"
#include "tests/runtime/record_capture.h"
#include "wire/dn.h"

#include <ldap.h>

namespace vexo::test {
namespace {

// Ends with a null pointer, as the bindings expect. The tests change description from outside and
// through the binding, and uSNChanged is the value that turns up in the filter of a stale read.
const char* const kUserAttrs[] = {"sAMAccountName", "description", "uSNChanged", nullptr};

// The command goes through a shell, so callers do their own quoting. The output pointer may be
// null; the exit code is returned without being judged.
int shellOut(const std::string& command, std::string* output)
{
    const ToolResult result = runTool({"sh", "-c", command});
    if (output != nullptr)
        *output = result.output;
    return result.exitCode;
}

// A name no earlier run left behind.
std::string uniqueName(const std::string& prefix)
{
    // For example cbind4711x52301: the pid separates processes running at the same time, the
    // random part separates runs that get the same pid again.
    std::random_device device;
    return prefix + std::to_string(::getpid()) + "x" + std::to_string(device() % 100000);
}

using vexo::test::Cleanup;

// The real ADBinding, counting the reads it sends.
class CountingADBinding : public ADBinding {
public:
    using ADBinding::ADBinding;

    // The read is noted before it is sent, so one that throws or finds nothing still counts.
    ADObject fetch(const std::string& dn, AttrList attrs, const std::string& filter, bool keepExtendedDN) override
    {
        note("fetch " + filter);
        return ADBinding::fetch(dn, attrs, filter, keepExtendedDN);
    }
    // Overriding one overload hides the others of that name in the base class; the using
    // declaration below brings them back.
    ADObjectList search(const std::string& filter, const std::string& base, AttrList attrs, int scope,
                        int sizeLimit, bool keepExtendedDN, bool paged) override
    {
        note("search " + filter);
        return ADBinding::search(filter, base, attrs, scope, sizeLimit, keepExtendedDN, paged);
    }
    using LDAPBinding::search;
    void doPagedSearch(PagedObjectListImpl& list, int pageSize) override
    {
        // A call with a page size of zero or less is passed on but not counted as a read.
        if (pageSize > 0)
            note("pagedSearch " + list.filter);
        ADBinding::doPagedSearch(list, pageSize);
    }
    using LDAPBinding::doPagedSearch;

    // "fetch <filter>" / "search <filter>" of every read so far; forgets them.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<std::string> out;
        // The swap hands the list over and empties it under one lock, so a read noted by another
        // thread ends up in exactly one batch.
        out.swap(m_reads);
        return out;
    }

private:
    void note(const std::string& read)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_reads.push_back(read);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_reads;
};

// In a child: the lab client's Kerberos configuration, the administrator's
// TGT, the product's data directory in the test's directory, an agent
// holding a copy of that TGT as its machine cache, a cache file, the
// helpers, and the domain's caching binding over a counting ADBinding.
class PeerSession {
public:
    // The initialisers use m_dir, which works because it is declared before both cache names and
    // is therefore constructed first.
    explicit PeerSession(const Lab& lab)
        : m_lab(lab), m_admin("FILE:" + m_dir.path() + "/admin.ccache"),
          m_machine("FILE:" + m_dir.path() + "/machine.ccache")
    {
        kinitLabAdministrator(lab, m_admin);
        std::string out;
        // substr(5) strips "FILE:" to get the plain path. A separate copy keeps the agent's use of
        // its machine cache away from the one the command-line tools use.
        if (shellOut("cp " + m_admin.substr(5) + " " + m_machine.substr(5), &out) != 0)
            throw std::runtime_error("cp: " + out);
        chgDataDir(m_dir.path() + "/");
        shortDirectoryWaits();
        NoCacheMode::reset();

        // The cache keeps a pointer to this helper. Being declared before the cache, helpers is
        // destroyed after it.
        m_cache.setObjectHelper(&helpers.ad);
        m_cache.open(cacheFile(), 1);
        // The result of open is not looked at; a failure shows up as a disabled cache, and without
        // this check tests would go on without one.
        if (m_cache.isDisabled())
            throw std::runtime_error("the cache did not open");

        agent = std::make_unique<ADAgent>(false);
        agent->machineCCache = m_machine;
        // As the agent of a command-line tool holding a valid TGT.
        agent->haveInitCreds = true;
        agent->tgtEndTime = agent->getTOD() + 3600;
        agent->dcCache = &m_cache;
        binding = agent->getBinding(lab.realm());
        auto counting = std::make_unique<CountingADBinding>(lab.realm(), m_machine, &agent->krbContext, false, "", "");
        // The plain pointer has to be taken before the move, which leaves counting empty. It is
        // valid only while the binding holds the object.
        reads = counting.get();
        binding->setBinding(std::move(counting));
    }
    // The agent points at m_cache, but it is declared earlier and would by default be destroyed
    // after it. Resetting it here ends it while the cache still exists.
    ~PeerSession() { agent.reset(); }

    std::string cacheFile() const { return m_dir.path() + "/dc.cache"; }
    VexoCache& cache() { return m_cache; }
    // Reads the keys from the file itself, so it tells whether the record was written out, which a
    // hit in the cache object would not show.
    bool fileHas(const Guid& guid) const
    {
        const std::vector<std::string> keys = fileKeys(cacheFile());
        return std::find(keys.begin(), keys.end(), guid.toHex()) != keys.end();
    }
    std::string domainDN() const { return vexo::domainToDN(m_lab.domain()); }

    // An administrator's LDAP tool against dc1.
    int ldap(const std::string& tool, const std::string& args, std::string* out, const std::string& input = "") const
    {
        // The input is piped in through printf '%s', so percent signs and line ends arrive
        // unchanged. It sits between single quotes and must not contain one itself. KRB5CCNAME is
        // set for the tool alone, which makes it act as the administrator and not as the agent.
        return shellOut((input.empty() ? "" : "printf '%s' '" + input + "' | ") + "KRB5CCNAME=" + m_admin + " " +
                            tool + " -Q -Y GSSAPI -N -H ldap://" + m_lab.dcName() + " " + args,
                        out);
    }
    // The values of one attribute of dn, ";"-terminated.
    std::string attribute(const std::string& dn, const std::string& name) const
    {
        std::string out;
        // Unwrapped output matters, since a folded value would be cut at its first line. The exit
        // code is ignored, so a failed search looks like a missing attribute: an empty string.
        ldap("ldapsearch", "-LLL -o ldif-wrap=no -s base -b '" + dn + "' '(objectClass=*)' " + name, &out);
        std::string values;
        for (std::size_t at = out.find(name + ": "); at != std::string::npos; at = out.find(name + ": ", at + 1)) {
            const std::size_t end = out.find('\n', at);
            // Skips the name and the two characters ": " and stops before the line end, so
            // "uSNChanged: 4711" yields "4711;".
            values += out.substr(at + name.size() + 2, end - at - name.size() - 2) + ";";
        }
        return values;
    }
    int sambaTool(const std::string& args, std::string* out) const
    {
        return shellOut("KRB5CCNAME=" + m_admin + " samba-tool " + args + " -H ldap://" + m_lab.dcName() +
                            " --use-kerberos=required -s " + m_lab.dir() + "/client/smb.conf",
                        out);
    }

    HelperDouble helpers;
    std::unique_ptr<ADAgent> agent;
    ADCacheBinding* binding = nullptr;
    CountingADBinding* reads = nullptr;

private:
    const Lab& m_lab;
    // Has to stay ahead of m_admin and m_machine, whose initial values are built from its path.
    ScratchDir m_dir{"cachebind-peer"};
    std::string m_admin;
    std::string m_machine;
    DBStore m_store;
    VexoCache m_cache{&m_store};
};

// A throw-away user in CN=Users, deleted at the end unless the body did.
class ThrowAwayUser {
public:
    // The session must outlive this object, because deleting the user needs its ticket cache;
    // tests therefore declare the session first. If creation fails the constructor throws, and the
    // destructor does not run for a user that was never made.
    explicit ThrowAwayUser(PeerSession& session) : m_session(session), m_name(uniqueName("cbind"))
    {
        std::string out;
        if (session.sambaTool("user create " + m_name + " --random-password", &out) != 0)
            throw std::runtime_error("samba-tool user create: " + out);
        dn = "CN=" + m_name + ",CN=Users," + session.domainDN();
    }
    // A failed explicit remove leaves m_deleted false, so deletion is tried once more here. The
    // result is dropped, as a destructor has nobody to report it to.
    ~ThrowAwayUser()
    {
        if (!m_deleted)
            (void)remove();
    }
    // A copy would delete the same account a second time.
    ThrowAwayUser(const ThrowAwayUser&) = delete;
    ThrowAwayUser& operator=(const ThrowAwayUser&) = delete;

    bool remove()
    {
        std::string out;
        m_deleted = m_session.sambaTool("user delete " + m_name, &out) == 0;
        return m_deleted;
    }

    std::string dn;

private:
    PeerSession& m_session;
    std::string m_name;
    bool m_deleted = false;
};

// Takes one user through the states of a cached object, each step building on the one before.
// take() empties the list of reads, so every check sees only the reads of its own step.
TEST(CacheBindingPeer, FetchFreshStaleUnchangedChangedUpdatedDeleted)
{
    const Lab lab = Lab::fromEnvironment();
    runInChild([&] {
        PeerSession session(lab);
        ThrowAwayUser user(session);
        ADCacheBinding& binding = *session.binding;
        // Combines 0x003, named readWrite further down, with 0x004, under which a stale object is
        // checked against the directory.
        const CacheOps ops = 0x007;

        // First read: one read, the object's record in the file.
        ADObject first = binding.fetch(user.dn, kUserAttrs, "(objectclass=*)", ops, false);
        ASSERT_TRUE(first);
        const Guid guid = first.getGuid();
        ASSERT_FALSE(guid.isNull());
        EXPECT_EQ(session.reads->take(), (std::vector<std::string>{"fetch (objectclass=*)"}));
        EXPECT_TRUE(session.fileHas(guid));
        EXPECT_TRUE(session.cache().fetch(guid));

        // Fresh: no read.
        ASSERT_TRUE(binding.fetch(user.dn, kUserAttrs, "(objectclass=*)", ops, false));
        EXPECT_TRUE(session.reads->take().empty());

        // Stale with 0x004 and unchanged: one read whose filter matches
        // nothing.
        session.helpers.setStale(guid, true);
        // Read with ldapsearch, independently of the binding. The value ends in ";", which is cut
        // off for the filter: "4711;" gives (!(uSNChanged=4711)), and that matches only once the
        // object has changed.
        const std::string usn = session.attribute(user.dn, "uSNChanged");
        ASSERT_FALSE(usn.empty());
        ADObject unchanged = binding.fetch(user.dn, kUserAttrs, "(objectclass=*)", ops, false);
        ASSERT_TRUE(unchanged);
        // This attribute marks an object that has just come from the directory. Its absence shows
        // that the cached copy was returned.
        EXPECT_FALSE(unchanged.attributeExists("_ObjRefreshedFromAD", false));
        EXPECT_EQ(session.reads->take(),
                  (std::vector<std::string>{"fetch (!(uSNChanged=" + usn.substr(0, usn.size() - 1) + "))"}));

        // Changed by the administrator: the same fetch gets and stores it.
        std::string out;
        // The change bypasses the binding, so only the new uSNChanged can reveal it. The object is
        // still flagged stale from above, which is what makes the next fetch ask the directory.
        ASSERT_EQ(session.ldap("ldapmodify", "", &out,
                               "dn: " + user.dn + "\nchangetype: modify\nreplace: description\ndescription: by "
                               "ldapmodify\n"),
                  0)
            << out;
        ADObject changed = binding.fetch(user.dn, kUserAttrs, "(objectclass=*)", ops, false);
        ASSERT_TRUE(changed);
        EXPECT_EQ(std::string(changed["description"]), "by ldapmodify");
        EXPECT_TRUE(changed["_ObjRefreshedFromAD"].toBool());
        // One read is enough: the filter now matches, so the same request that detects the change
        // also delivers the object.
        EXPECT_EQ(session.reads->take().size(), 1U);
        EXPECT_EQ(std::string(session.cache().fetch(guid)["description"]), "by ldapmodify");

        // An update through the binding: in the directory, and the cached
        // copy expires.
        const int64_t before = static_cast<int64_t>(std::time(nullptr));
        // The DN carries the GUID as well, which is the key under which the cached copy is stored.
        ADObject update(guid.toExtendedDN() + ";" + user.dn);
        update["description"] = "by the caching binding";
        binding.update(update, LDAP_MOD_REPLACE);
        EXPECT_EQ(session.attribute(user.dn, "description"), "by the caching binding;");
        ADObject expiring = session.cache().fetch(guid);
        ASSERT_TRUE(expiring);
        EXPECT_GE(expiring["_ObjectExpireTime"].toInt64(), before);

        // Deleted: "no such object" gives null and a negative entry, which
        // answers the next fetch without a read.
        ASSERT_TRUE(user.remove());
        // Drops the reads caused by the update, so the next count covers the fetch alone.
        session.reads->take();
        const CacheOps readWrite = 0x003;
        EXPECT_FALSE(binding.fetch(user.dn, kUserAttrs, "(objectclass=*)", readWrite, false));
        EXPECT_EQ(session.reads->take().size(), 1U);
        EXPECT_FALSE(session.cache().fetch(guid));
        EXPECT_FALSE(session.fileHas(guid));
        // The negative entry has a GUID of its own, found through the DN, since the user's GUID no
        // longer leads to anything in the cache.
        const Guid negative = session.helpers.ad.indexOf(user.dn);
        ASSERT_FALSE(negative.isNull());
        ADObject entry = session.cache().fetch(negative);
        ASSERT_TRUE(entry);
        EXPECT_TRUE(entry["_negativeResponse"].toBool());
        EXPECT_EQ(entry.getCategory(), "NotFound");
        EXPECT_TRUE(session.fileHas(negative));
        EXPECT_FALSE(binding.fetch(user.dn, kUserAttrs, "(objectclass=*)", readWrite, false));
        EXPECT_TRUE(session.reads->take().empty());
    });
}

// Contrasts two fetches while the controller cannot be reached: an object with a stale copy is
// still answered, one that was never cached throws.
TEST(CacheBindingPeer, UnreachableControllerGivesTheLastKnownAnswer)
{
    const Lab lab = Lab::fromEnvironment();
    runInChild([&] {
        PeerSession session(lab);
        ThrowAwayUser user(session);
        ADCacheBinding& binding = *session.binding;
        const CacheOps ops = 0x007;
        // Has to run while the controller is reachable, as it puts the copy in the cache that is
        // served later.
        ADObject cached = binding.fetch(user.dn, kUserAttrs, "(objectclass=*)", ops, false);
        ASSERT_TRUE(cached);
        // Without this the fetch would be answered as fresh and would never meet the rejected
        // ports.
        session.helpers.setStale(cached.getGuid(), true);
        session.reads->take();
        {
            // Lasts only to the end of this block. The user's destructor runs after it and needs
            // the controller back to delete the account.
            LdapPortsRejected rejected(lab.dcIp());
            ADObject stale = binding.fetch(user.dn, kUserAttrs, "(objectclass=*)", ops, false);
            ASSERT_TRUE(stale) << "the stale copy";
            EXPECT_EQ(stale.getGuid(), cached.getGuid());
            EXPECT_FALSE(stale.attributeExists("_ObjRefreshedFromAD", false));
            // Nothing is cached under this name, so there is no earlier answer to fall back on and
            // the connection error reaches the caller.
            EXPECT_THROW(binding.fetch("CN=Nobody Cached," + session.domainDN(), kUserAttrs, "(objectclass=*)", ops,
                                       false),
                         ULKException);
        }
    });
}

// The first search stores a marker that records its result, and the repeat is answered from that
// marker without asking the directory.
TEST(CacheBindingPeer, SearchByNameWritesAMarkerAndAnswersTheRepeat)
{
    const Lab lab = Lab::fromEnvironment();
    runInChild([&] {
        PeerSession session(lab);
        ADCacheBinding& binding = *session.binding;
        const CacheOps ops = 0x007;
        ADObjectList found = binding.searchByName("user", "sAMAccountName", "Administrator", ops, nullptr);
        ASSERT_EQ(found->size(), 1U);
        const std::string filter = buildSearchByNameFilter("user", "sAMAccountName", "Administrator");
        // The marker is found by realm and full filter text, so a change in how the filter is
        // written also changes the key.
        const std::string key = "VEXOLAB.TEST::" + filter + ":S:0";
        const Guid marker = session.helpers.marker.peek(key);
        ASSERT_FALSE(marker.isNull()) << key;
        EXPECT_TRUE(session.fileHas(marker));
        EXPECT_EQ(session.reads->take(), (std::vector<std::string>{"search " + filter}));

        ADObjectList again = binding.searchByName("user", "sAMAccountName", "Administrator", ops, nullptr);
        EXPECT_TRUE(session.reads->take().empty());
        ASSERT_EQ(again->size(), 1U);
        EXPECT_EQ(again->front().getGuid(), found->front().getGuid());

        // The same object as ldapsearch finds.
        std::string out;
        ASSERT_EQ(session.ldap("ldapsearch", "-LLL -o ldif-wrap=no -b '" + session.domainDN() + "' '" + filter + "' dn",
                               &out),
                  0)
            << out;
        std::string dn = std::string(again->front()["_dn"]);
        EXPECT_NE(out.find("dn: " + dn + "\n"), std::string::npos) << out;
        // Looks for another "dn: " starting one character past the first; finding none proves that
        // the filter matches a single entry.
        EXPECT_EQ(out.find("dn: ", out.find("dn: ") + 1), std::string::npos) << "one entry: " << out;
    });
}


// The GUIDs of a list's current page followed by its queued ones.
std::vector<std::string> pageAndQueue(const PagedObjectList& list)
{
    // Keeps the order of delivery, current page first and then the queue, so the result can be
    // compared with GUIDs collected page by page.
    std::vector<std::string> out;
    for (const ADObject& object : *list->objects)
        out.push_back(object.getGuid().toHex());
    for (const GuidBytes& guid : list->guidQueue)
        out.push_back(Guid(guid).toHex());
    return out;
}

TEST(CacheBindingPeer, PagedSearchOfTheSchemaIsCachedAndServedPageByPage)
{
    const Lab lab = Lab::fromEnvironment();
    runInChild([&] {
        PeerSession session(lab);
        ADCacheBinding& binding = *session.binding;
        const std::string base = "CN=Schema,CN=Configuration," + session.domainDN();
        const std::string filter = "(objectClass=attributeSchema)";
        const char* const attrs[] = {"cn", "uSNChanged", nullptr};

        std::string out;
        // Asking for 1.1 returns no attributes, so the output holds just the entries' DNs to
        // count. noprompt lets ldapsearch fetch all its pages without waiting for a key.
        ASSERT_EQ(session.ldap("ldapsearch", "-LLL -o ldif-wrap=no -E pr=500/noprompt -b '" + base + "' '" + filter +
                                                 "' 1.1",
                               &out),
                  0)
            << out;
        int expected = 0;
        for (std::size_t at = out.find("dn: "); at != std::string::npos; at = out.find("dn: ", at + 1))
            ++expected;
        // More entries than the page size of 200 are needed, or nothing would be queued and paging
        // would go untested.
        ASSERT_GT(expected, 200);

        // Every page read now, objects and marker stored.
        PagedObjectList first;
        binding.pagedSearch(first, 200, filter, base, attrs, 2, 0, 0x3, false, false);
        const std::vector<std::string> guids = pageAndQueue(first);
        // The first 200 objects are on the page and the remaining GUIDs in the queue; together
        // they must match the count from ldapsearch.
        EXPECT_EQ(static_cast<int>(guids.size()), expected);
        ADObject marker = session.cache().fetch(session.helpers.marker.peek(first->pageKey(0)));
        ASSERT_TRUE(marker);
        // The marker lists the GUIDs of the whole result, not just those of the first page, which
        // lets it answer the search completely.
        EXPECT_EQ(static_cast<int>(marker["_searchGuidList"].m_values.size()), expected);
        // A fixed text in place of a server cookie shows that the following pages come from the
        // cache.
        EXPECT_EQ(first->cookie, "vexoCacheCookie");
        session.reads->take();

        // The same search from the cache, page by page, in the same order.
        PagedObjectList again;
        binding.pagedSearch(again, 200, filter, base, attrs, 2, 0, 0x1, true, false);
        EXPECT_EQ(again->cookie, "vexoCacheCookie");
        std::vector<std::string> delivered;
        for (;;) {
            // The page is collected before lastPage is tested, so the objects of the final page
            // are not lost.
            for (const ADObject& object : *again->objects)
                delivered.push_back(object.getGuid().toHex());
            if (again->lastPage)
                break;
            binding.nextPage(again, 7);
        }
        EXPECT_EQ(delivered, guids);
        EXPECT_TRUE(session.reads->take().empty());
    });
}

// Allows a single extra connection and opens two paged searches at once. The first takes that
// connection, and the second has to run on the binding's own.
TEST(CacheBindingPeer, PagedSearchBeyondTheConnectionLimitSharesTheBindingsConnection)
{
    const Lab lab = Lab::fromEnvironment();
    runInChild([&] {
        PeerSession session(lab);
        // Both properties have to be set before the binding below is constructed, since its
        // semaphore starts from the limit. The session's own binding already exists, so a new one
        // is built.
        Props().put("agentrix.paged.search.max_conn", "1");
        Props().put("agentrix.paged.search.wait.ms", "100");
        ADCacheBinding limited(session.agent.get(), session.agent->machineCCache, lab.realm(), "", "", false);
        ASSERT_EQ(limited.pagedSearchSemaphore->count, 1);
        const std::string base = "CN=Schema,CN=Configuration," + session.domainDN();
        const std::string filter = "(objectClass=attributeSchema)";
        const char* const attrs[] = {"cn", nullptr};

        PagedObjectList open;
        limited.pagedSearch(open, 50, filter, base, attrs, 2, 0, 0, false, false);
        // The search has to be unfinished here, because it is the open search that keeps the only
        // slot taken.
        ASSERT_FALSE(open->lastPage);
        EXPECT_NE(open->binding, static_cast<Binding*>(&limited));
        EXPECT_EQ(limited.pagedSearchSemaphore->count, 0);

        // Started after the first search, so the single failure counted below belongs to the
        // second one.
        RecordCapture capture("base.bind.cache");
        PagedObjectList shared;
        limited.pagedSearch(shared, 50, filter, base, attrs, 2, 0, 0, false, false);
        const std::vector<std::string> records = RecordCapture::take();
        EXPECT_EQ(std::count_if(records.begin(), records.end(),
                                [](const std::string& record) {
                                    return record.find("ADCB::pagedSearch failed to get semaphore") != std::string::npos;
                                }),
                  1);
        EXPECT_EQ(shared->binding, static_cast<Binding*>(&limited));
        // Sharing the connection does not shorten the result: the second search still gets a full
        // page of 50.
        EXPECT_EQ(shared->objects->size(), 50U);
        // Both searches go on to their ends.
        while (!shared->lastPage)
            limited.nextPage(shared, 7);
        // The search that was open first continues after the shared one has ended, so neither
        // disturbs the other's position.
        while (!open->lastPage)
            limited.nextPage(open, 7);
        open.reset();
        shared.reset();
        // The slot taken by the first search is back. A count of 2 would mean that the second had
        // returned one it never obtained.
        EXPECT_EQ(limited.pagedSearchSemaphore->count, 1);
    });
}

}  // namespace
}  // namespace vexo::test
