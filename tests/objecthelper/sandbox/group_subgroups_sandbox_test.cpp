// The group helper over a real object cache and its DN index in a private
// /var: the nested-group change check's searches (filters, batches,
// domains), the cache write of rebuilt member lists, and the account-name
// lookup answered through the "~:SAM:" key.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cache/adcachebind.h"
#include "cache/dbstore.h"
#include "cache/vexocache.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/group_object_helper.h"
#include "tests/cache/support/directory_double.h"
#include "tests/cache/support/paged_fixture.h"
#include "tests/objecthelper/doubles/test_helper_agent.h"
#include "tests/objecthelper/support/index_files.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"

namespace vexo::test {
namespace {

// Each test builds a SubGroupWorld in a private sandbox, scripts the directory's answer for an
// exact filter text, calls a static function of GroupObjectHelper and then compares the searches
// made, the log records and the cached copy. The nested-group check turns every sub group and the
// group itself into one DN-and-USN term, so an object that did not change answers its term and a
// wrong number of answers means a refresh. Sub groups take their USN from the object cache, found
// by DN, while the group's own comes from the object passed in. Cached entries must therefore be
// stored and indexed before the check runs.
const char* const G_DN = "CN=G,DC=a,DC=com";

// A directory binding that refuses every search after the first limit: a
// check that never moves on fails instead of spinning.
class LimitedDirectoryBinding : public DirectoryBinding {
public:
    LimitedDirectoryBinding(std::shared_ptr<Directory> directory, const std::string& domain, int limit)
        : DirectoryBinding(std::move(directory), domain, false), m_limit(limit)
    {
    }
    ADObjectList search(const std::string& filter, const std::string& base, AttrList attrs, int scope,
                        int sizeLimit, bool keepExtendedDN, bool paged) override
    {
        // The count goes up before the comparison, so with a limit of 10 the searches 1 to 10 pass
        // and the 11th throws. Each binding has its own count, so a.com and b.com do not use up
        // each other's searches.
        if (++m_searches > m_limit)
            throw LDAPException(__FILE__, __LINE__, "search limit of the test reached", 4);
        return DirectoryBinding::search(filter, base, attrs, scope, sizeLimit, keepExtendedDN, paged);
    }
    using LDAPBinding::search;

private:
    int m_limit;
    int m_searches = 0;
};

// The helpers, an agent whose object cache is a file of the sandbox, and a
// caching binding per domain over one scripted directory.
struct SubGroupWorld {
    // The body runs after all members are built, so it can use directory and bindings although
    // they are declared after the agent.
    SubGroupWorld() : agent(nullptr)
    {
        cache.setObjectHelper(&ADObjectHelper::instance());
        cache.open("/var/tolvenor/dc.cache", 2);
        agent.dcCache = &cache;
        agent.started = true;
        agent.connected = true;
        for (const char* domain : {"a.com", "b.com"}) {
            auto binding = std::make_unique<ADCacheBinding>(&agent, "FILE:/nonexistent/ccache", domain, "", "", false);
            binding->setBinding(std::make_unique<LimitedDirectoryBinding>(directory, binding->getDomain(), 10));
            // The plain pointer has to be taken before the move in the next line, which leaves
            // binding empty. The vector keeps ownership; the agent's map only refers to the
            // binding.
            agent.bindings[domain] = binding.get();
            bindings.push_back(std::move(binding));
        }
    }
    // A group as the cache holds it (indexed by DN), and in the directory.
    ADObject cached(const std::string& dn, int usn, int n)
    {
        // Room for 32 hex digits and the closing zero byte. With n = 1 the GUID text is 31 zeros
        // and a 1, so different numbers give different GUIDs.
        char hex[33];
        std::snprintf(hex, sizeof hex, "%032x", n);
        ADObject object(dn);
        object.setGuid(Guid(std::string(hex)));
        object["_objectCategory"] = "Group";
        object["uSNChanged"] = std::to_string(usn);
        // Both steps are needed: store keeps the object itself and index enters its DN, by which
        // the check gets from a name in "_SubGroups" to the cached copy.
        cache.store(object);
        ADObjectHelper::instance().index(object);
        // The directory gets the same USN as the cache, so the pair starts out unchanged.
        directory->put(Guid(std::string(hex)), dn, {{"uSNChanged", {std::to_string(usn)}}});
        return object;
    }
    static ADObject group(const std::vector<std::string>& subGroups, const char* dn = G_DN)
    {
        // The group is neither cached nor entered in the directory here. Its USN is set as an
        // attribute only, which makes the check read it from there.
        ADObject group(dn);
        group["_objectCategory"] = "Group";
        group["uSNChanged"] = "905";
        group["_SubGroups"] = ADValues(subGroups.begin(), subGroups.end());
        return group;
    }
    static std::string term(const std::string& dn, int usn)
    {
        // A directory object matches only while its USN is still the given one. For the DN
        // "CN=S,DC=a,DC=com" and 901 the result is
        // "(&(distinguishedName=CN=S,DC=a,DC=com)(uSNChanged=901))".
        return "(&(distinguishedName=" + dn + ")(uSNChanged=" + std::to_string(usn) + "))";
    }
    std::vector<std::string> filters() const
    {
        // Both domains search the same directory, so the list holds the filters of all bindings in
        // the order of the calls.
        std::vector<std::string> out;
        for (const DirectoryCall& call : directory->calls("search"))
            out.push_back(call.filter);
        return out;
    }

    // The order of these members matters: the cache takes the store's address and the agent the
    // cache's. Destruction runs the other way round, so the cache is still there while the
    // bindings and the agent go.
    DBStore store;
    VexoCache cache{&store};
    TestHelperAgent agent;
    std::shared_ptr<Directory> directory = std::make_shared<Directory>();
    std::vector<std::unique_ptr<ADCacheBinding>> bindings;
    RecordCapture capture{"base.objecthelper.group", Logger::TRACE};
};

TEST(GroupMembersFreshSandbox, OneSearchWithEveryTermAndItsAnswerCounted)
{
    tolvenor().run([] {
        SubGroupWorld world;
        world.cached("CN=S,DC=a,DC=com", 901, 1);
        // Written out instead of built with term(), so that the test also pins the format: the sub
        // group's term comes first and the group's own comes last, inside one "(|...)".
        const std::string example = "(|(&(distinguishedName=CN=S,DC=a,DC=com)(uSNChanged=901))"
                                    "(&(distinguishedName=CN=G,DC=a,DC=com)(uSNChanged=905)))";
        world.directory->listFor(example, {"CN=S,DC=a,DC=com", G_DN});
        // A GUID of all f digits cannot meet one made by cached() from a small number.
        world.directory->put(Guid(std::string(32, 'f')), G_DN, {{"uSNChanged", {"905"}}});
        ADObject g = SubGroupWorld::group({"CN=S,DC=a,DC=com"});
        g["_Members"] = "u1";
        // Two terms are sent and two objects come back, so nothing has changed.
        EXPECT_FALSE(GroupObjectHelper::subGroupsNeedRefresh(g, 0));
        EXPECT_EQ(world.filters(), std::vector<std::string>{example});
        EXPECT_EQ(world.directory->calls("search")[0].base, "");
        // Scope 2 is the LDAP subtree scope; with the empty base above, the search is not narrowed
        // to a part of the tree.
        EXPECT_EQ(world.directory->calls("search")[0].scope, 2);
        EXPECT_EQ(RecordCapture::count("subGroupsNeedRefresh filter " + example + "."), 1U);
        EXPECT_EQ(RecordCapture::count("group CN=G,DC=a,DC=com no sub groups change found"), 1U);
        // The USN read from "uSNChanged" is kept in the object's field.
        EXPECT_EQ(g.getUsn(), 905);

        // One answer for two terms: a change.
        world.directory->listFor(example, {G_DN});
        EXPECT_TRUE(GroupObjectHelper::subGroupsNeedRefresh(g, 0));
        EXPECT_EQ(RecordCapture::count("group CN=G,DC=a,DC=com found 1 sub groups changed"), 1U);
        // More answers than terms is a change too.
        world.directory->listFor(example, {G_DN, "CN=S,DC=a,DC=com", G_DN});
        EXPECT_TRUE(GroupObjectHelper::subGroupsNeedRefresh(g, 0));
        // The number is terms less answers, here 2 - 3 = -1. The check must compare for
        // inequality, since a test for "fewer answers" would miss this case.
        EXPECT_EQ(RecordCapture::count("group CN=G,DC=a,DC=com found -1 sub groups changed"), 1U);
    });
}

TEST(GroupMembersFreshSandbox, NoSubGroupsIsOneTermUnwrapped)
{
    tolvenor().run([] {
        SubGroupWorld world;
        // With a single term the "(|...)" around it is left out, and the group itself is still
        // checked.
        const std::string single = SubGroupWorld::term(G_DN, 905);
        world.directory->put(Guid(std::string(32, 'f')), G_DN, {{"uSNChanged", {"905"}}});
        world.directory->listFor(single, {G_DN});
        ADObject g = SubGroupWorld::group({});
        EXPECT_FALSE(GroupObjectHelper::subGroupsNeedRefresh(g, 0x200));
        EXPECT_EQ(world.filters(), std::vector<std::string>{single});
    });
}

TEST(GroupMembersFreshSandbox, BatchesOfAHundredAndAChangeInTheSecond)
{
    tolvenor().run([] {
        SubGroupWorld world;
        std::vector<std::string> subs;
        std::string first;
        std::string second;
        std::vector<std::string> firstDNs;
        // With the group's own term there are 150 terms, which split into a batch of 100 and one
        // of 50. The USNs run from 1001 to 1149, so a term put in the wrong batch or order changes
        // the filter text.
        for (int i = 1; i <= 149; ++i) {
            const std::string dn = "CN=S" + std::to_string(i) + ",DC=a,DC=com";
            world.cached(dn, 1000 + i, i);
            subs.push_back(dn);
            (i <= 100 ? first : second) += SubGroupWorld::term(dn, 1000 + i);
            if (i <= 100)
                firstDNs.push_back(dn);
        }
        second += SubGroupWorld::term(G_DN, 905);
        world.directory->put(Guid(std::string(32, 'f')), G_DN, {{"uSNChanged", {"905"}}});
        // The first batch must be answered in full, or the check would report a change before it
        // came to the second.
        world.directory->listFor("(|" + first + ")", firstDNs);
        // The second batch finds 49 of its 50.
        world.directory->listFor("(|" + second + ")", std::vector<std::string>(subs.begin() + 100, subs.end()));
        ADObject g = SubGroupWorld::group(subs);
        EXPECT_TRUE(GroupObjectHelper::subGroupsNeedRefresh(g, 0x200));
        EXPECT_EQ(world.filters(), (std::vector<std::string>{"(|" + first + ")", "(|" + second + ")"}));
        EXPECT_EQ(RecordCapture::count("group CN=G,DC=a,DC=com found 1 sub groups changed"), 1U);
    });
}

TEST(GroupMembersFreshSandbox, DomainsInOrderBlockedOnesSkipped)
{
    tolvenor().run([] {
        SubGroupWorld world;
        world.cached("CN=T,DC=b,DC=com", 77, 2);
        world.cached("CN=S,DC=a,DC=com", 901, 1);
        world.directory->put(Guid(std::string(32, 'f')), G_DN, {{"uSNChanged", {"905"}}});
        // The group's own term goes with the sub groups of its own domain. This search comes first
        // although "_SubGroups" names the member of b.com first.
        const std::string inA = "(|" + SubGroupWorld::term("CN=S,DC=a,DC=com", 901) + SubGroupWorld::term(G_DN, 905) + ")";
        // A domain with one term gets the bare form, even when another domain of the same check
        // has more.
        const std::string inB = SubGroupWorld::term("CN=T,DC=b,DC=com", 77);
        world.directory->listFor(inA, {"CN=S,DC=a,DC=com", G_DN});
        world.directory->listFor(inB, {"CN=T,DC=b,DC=com"});
        ADObject g = SubGroupWorld::group({"CN=T,DC=b,DC=com", "CN=S,DC=a,DC=com"});
        EXPECT_FALSE(GroupObjectHelper::subGroupsNeedRefresh(g, 0x200));
        EXPECT_EQ(world.filters(), (std::vector<std::string>{inA, inB}));

        // With the option on, a blocked domain is not searched.
        world.directory->forgetCalls();
        ScopedKey ignore("agentrix.group.ignore.blocked.domain.members", "true");
        ScopedKey blocked("agentrix.excluded.domains", "b.com");
        // An empty answer would count as a change (1 term, 0 answers), so the false below also
        // shows that b.com was left out and not merely searched without effect.
        world.directory->listFor(inB, {});
        EXPECT_FALSE(GroupObjectHelper::subGroupsNeedRefresh(g, 0x200));
        EXPECT_EQ(world.filters(), std::vector<std::string>{inA});
        EXPECT_EQ(RecordCapture::count("ignore usnchanged check for subgroup from blocked domain: b.com"), 1U);
    });
}

TEST(GroupMembersFreshSandbox, NegativeCopyOrFailedSearchMeansRefresh)
{
    tolvenor().run([] {
        SubGroupWorld world;
        ADObject gone = world.cached("CN=S,DC=a,DC=com", 901, 1);
        // Stored again under the same GUID, the negative entry replaces the good copy while the DN
        // key still leads to it. Such an entry counts as not cached.
        gone["_negativeResponse"] = "TRUE";
        world.cache.store(gone);
        ADObject g = SubGroupWorld::group({"CN=S,DC=a,DC=com"});
        EXPECT_TRUE(GroupObjectHelper::subGroupsNeedRefresh(g, 0x200));
        // The missing copy settles the answer before any search is sent.
        EXPECT_TRUE(world.filters().empty());
        EXPECT_EQ(RecordCapture::count("sub group CN=S,DC=a,DC=com not in cache, need refetch."), 1U);

        // Without sub groups nothing has to come from the cache, so the check gets as far as the
        // failing search. The error does not reach the caller; it becomes a true answer and a
        // record.
        ADObject alone = SubGroupWorld::group({});
        world.directory->fail("search", Failure::ldap(51));
        EXPECT_TRUE(GroupObjectHelper::subGroupsNeedRefresh(alone, 0x200));
        EXPECT_EQ(RecordCapture::count("group CN=G,DC=a,DC=com failed to batch search sub groups:"), 1U);
    });
}

// A batch size below one would never move the walk on: the default is
// taken and the three terms go in one search.
TEST(GroupMembersFreshSandbox, BatchSizeBelowOneIsTheDefault)
{
    tolvenor().run([] {
        // Zero, a negative number and a text that is no number must all lead to the default.
        for (const char* count : {"0", "-3", "none"}) {
            SCOPED_TRACE(count);
            SubGroupWorld world;
            ScopedKey size("agentrix.fetch.object.count", count);
            world.cached("CN=S1,DC=a,DC=com", 11, 1);
            world.cached("CN=S2,DC=a,DC=com", 12, 2);
            world.directory->put(Guid(std::string(32, 'f')), G_DN, {{"uSNChanged", {"905"}}});
            // A batch size of 1 would send three searches, so the single filter tells the default
            // from a size merely raised to one. If the walk stood still, the search limit would
            // throw, and the check would answer true.
            const std::string all = "(|" + SubGroupWorld::term("CN=S1,DC=a,DC=com", 11) +
                                    SubGroupWorld::term("CN=S2,DC=a,DC=com", 12) + SubGroupWorld::term(G_DN, 905) +
                                    ")";
            world.directory->listFor(all, {"CN=S1,DC=a,DC=com", "CN=S2,DC=a,DC=com", G_DN});
            ADObject g = SubGroupWorld::group({"CN=S1,DC=a,DC=com", "CN=S2,DC=a,DC=com"});
            EXPECT_FALSE(GroupObjectHelper::subGroupsNeedRefresh(g, 0x200));
            EXPECT_EQ(world.filters(), std::vector<std::string>{all});
        }
    });
}

TEST(GroupMembersFreshSandbox, RebuiltListsAreWrittenIntoTheCachedCopy)
{
    tolvenor().run([] {
        SubGroupWorld world;
        ADObject copy = world.cached(G_DN, 905, 9);
        copy["_Members"] = "old";
        copy["description"] = "kept";
        world.cache.store(copy);
        // The false pass has to come first: it expects the old "_Members" and no Unix stamp, and
        // the true pass writes both into the same cached copy.
        for (const bool unixUpdated : {false, true}) {
            SCOPED_TRACE(unixUpdated);
            ADObject g(G_DN);
            // The shared GUID ties this fresh object to the cached copy. It has no "description",
            // so "kept" survives only if the lists are merged into the copy instead of replacing
            // it.
            g.setGuid(copy.getGuid());
            g["_objectCategory"] = "Group";
            g["member"] = "CN=u1,DC=a,DC=com";
            g["_ExpandedADMembers"] = "S-1-5-21-1-2-3-1105";
            g["_SubGroups"] = ADValues{};
            g["_Members"] = "u1";
            g["_MembersDN"] = "cn=u1,dc=a,dc=com";
            GroupObjectHelper::updateGroupMembersAttr(g, world.cache, unixUpdated);
            ADObject stored = world.cache.fetch(copy.getGuid());
            ASSERT_TRUE(stored);
            EXPECT_EQ(std::string(stored["member"]), "CN=u1,DC=a,DC=com");
            EXPECT_EQ(std::string(stored["_ExpandedADMembers"]), "S-1-5-21-1-2-3-1105");
            // The test sets no value for this stamp; the cached copy must hold whatever g holds
            // after the call.
            EXPECT_EQ(std::string(stored["_MembershipAcquired"]), std::string(g["_MembershipAcquired"]));
            EXPECT_EQ(std::string(stored["description"]), "kept");
            // In the false pass g carries "u1" too, but the Unix list must not be written, nor its
            // stamp.
            EXPECT_EQ(std::string(stored["_Members"]), unixUpdated ? "u1" : "old");
            EXPECT_EQ(stored.attributeExists("_UnixMembershipAcquired", true), unixUpdated);
        }
    });
}

TEST(GroupLookupSandbox, AccountNameThroughItsIndexKey)
{
    tolvenor().run([] {
        SubGroupWorld world;
        world.agent.domain = "A.COM";
        // The binding of a.com is entered a second time under the spelling used in agent.domain.
        world.agent.bindings["A.COM"] = world.bindings[0].get();
        ADObject staff("CN=Staff,CN=Groups,DC=a,DC=com");
        staff.setGuid(G1);
        staff["_objectCategory"] = "Group";
        staff["sAMAccountName"] = "Staff";
        GroupObjectHelper::instance().index(staff);
        // The index yields only a GUID; the agent double turns it into the object. The group is in
        // neither the object cache nor the directory, so it can be found only this way.
        world.agent.objectsByGuid[guidToHex(G1.bytes())] = staff;
        // The name is stored as "Staff" and asked for as "staff", so the lookup must not depend on
        // case.
        EXPECT_EQ(GroupObjectHelper::findGroupBySamAccountName("staff", 0x3), staff);
        EXPECT_TRUE(world.agent.attrSearches.empty());
        // Without 0x1 the index is not asked.
        EXPECT_FALSE(GroupObjectHelper::findGroupBySamAccountName("staff", 0x2));
        // The lookup falls back to one attribute search, which finds nothing here, although the
        // index still holds the name.
        EXPECT_EQ(world.agent.attrSearches.size(), 1U);
    });
}

}  // namespace
}  // namespace vexo::test
