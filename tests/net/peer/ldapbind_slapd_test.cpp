// LDAPBinding against the lab's slapd: connect and simple bind, reads and
// searches compared with ldapsearch, paging through 2500 entries as a
// reader held to a size limit of 1000, the default base, and the writes.
#include "binding/ldapbind.h"
#include "binding/ldapext/ldapext.h"

#include "tests/net/config_guard.h"
#include "tests/net/peer/ldap_tools.h"
#include "tests/support/lab.h"
#include "tests/support/sandbox.h"
#include "tests/support/source_dir.h"
#include "tests/support/syslog_capture.h"
#include "tests/support/test_seed.h"
#include "tests/support/tshark.h"
#include "runtime/properties.h"

#include <gtest/gtest.h>

#include <ldap.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using vexo::test::Lab;
using vexo::test::LdapToolAuth;
using vexo::test::LdifEntries;

// The tests that write do so outside kPlain and kBulk, because other tests compare the entries and
// counts found there.
constexpr const char* kSuffix = "dc=ldaplab,dc=test";
constexpr const char* kAdmin = "cn=admin,dc=ldaplab,dc=test";
constexpr const char* kReader = "cn=reader,dc=ldaplab,dc=test";
constexpr const char* kBinding = "ou=binding,dc=ldaplab,dc=test";
constexpr const char* kPlain = "ou=plain,ou=binding,dc=ldaplab,dc=test";
constexpr const char* kBulk = "ou=bulk,ou=binding,dc=ldaplab,dc=test";
constexpr const char* kWrites = "ou=writes,ou=binding,dc=ldaplab,dc=test";
// Must stay above the reader's size limit of 1000, or the unpaged search would not fail. It is
// also a multiple of 100, so that each page of 100 is full.
constexpr int kBulkEntries = 2500;

// A binding opened with lx::init on a chosen port, and a default base.
class PortBinding : public LDAPBinding {
public:
    void open(const std::string& host, int port)
    {
        // Drops the connection of an earlier open, so one object can move from port to port and
        // keep its default base.
        unBind();
        setHandle(lx::init(host, port));
        // The option belongs to the handle, so each newly opened one needs it set again.
        const int version = LDAP_VERSION3;
        ldap_set_option(handle(), LDAP_OPT_PROTOCOL_VERSION, &version);
    }
};

// All tests share one slapd, loaded once with the fixture file and the bulk entries. Entries
// written by one test are still there for the next, so each test uses names of its own. Around
// each test the count of open paged searches is compared, which catches a list that was never
// released.
class SlapdBinding : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_lab = std::make_unique<Lab>(Lab::fromEnvironment());
        // A fresh database at every start: what a test writes goes with it.
        s_slapd = std::make_unique<Lab::Service>(*s_lab, "slapd");
        const std::string fixtures = vexo::test::readTextFile(vexo::test::sourceDir()
                                                              + "/tests/fixtures/ldap/binding.ldif");
        ASSERT_EQ(vexo::test::ldapaddTool(uri(), adminAuth(), fixtures), 0);
        std::string bulk;
        // One record takes 94 characters, well within the buffer. The empty line at its end
        // separates it from the next record in the LDIF.
        char line[160];
        for (int i = 0; i < kBulkEntries; ++i) {
            std::snprintf(line, sizeof(line), "dn: cn=p%04d,%s\nobjectClass: organizationalRole\ncn: p%04d\n\n", i,
                          kBulk, i);
            bulk += line;
        }
        ASSERT_EQ(vexo::test::ldapaddTool(uri(), adminAuth(), bulk), 0);
    }
    static void TearDownTestSuite()
    {
        // The service was created from the lab object, so it ends first.
        s_slapd.reset();
        s_lab.reset();
    }

    static std::string uri() { return "ldap://" + s_lab->slapdIp(); }
    static LdapToolAuth adminAuth() { return {kAdmin, s_lab->slapdPasswordFile()}; }
    static LdapToolAuth readerAuth() { return {kReader, s_lab->slapdReaderPasswordFile()}; }

    // The counter is shared by all lists in the process, so a test is measured against its value
    // at the start and not against zero.
    void SetUp() override { m_activeAtStart = vexo::PagedObjectListImpl::activeSearches(); }
    void TearDown() override { EXPECT_EQ(vexo::PagedObjectListImpl::activeSearches(), m_activeAtStart); }

    // A binding connected to slapd and bound as dn with the password of file.
    static std::unique_ptr<LDAPBinding> bound(const std::string& dn, const std::string& passwordFile)
    {
        auto binding = std::make_unique<LDAPBinding>();
        // Sets the name that getServer() returns; objects read through this binding carry it as
        // "_server".
        binding->setServer(s_lab->slapdIp());
        binding->connectToServer(s_lab->slapdIp());
        const vexo::Shredder password = Lab::readSecret(passwordFile);
        binding->simpleBind(dn.c_str(), password.c_str());
        return binding;
    }
    static std::unique_ptr<LDAPBinding> admin() { return bound(kAdmin, s_lab->slapdPasswordFile()); }
    static std::unique_ptr<LDAPBinding> reader() { return bound(kReader, s_lab->slapdReaderPasswordFile()); }

    // The object's attributes other than the internal ones, as ldapsearch
    // shows them.
    static vexo::test::LdifEntry visible(vexo::ADObject& object)
    {
        // Both sides of a comparison are maps, so the order of attributes does not matter, but the
        // order of values within one attribute does.
        vexo::test::LdifEntry entry;
        for (const auto& [name, attribute] : object.attributes()) {
            if (name.empty() || name[0] == '_')
                continue;
            entry[name] = {attribute.m_values.begin(), attribute.m_values.end()};
        }
        return entry;
    }

    static std::unique_ptr<Lab> s_lab;
    static std::unique_ptr<Lab::Service> s_slapd;
    int m_activeAtStart = 0;
};

std::unique_ptr<Lab> SlapdBinding::s_lab;
std::unique_ptr<Lab::Service> SlapdBinding::s_slapd;

TEST_F(SlapdBinding, SimpleBindAsRootAndWithAWrongPassword)
{
    EXPECT_NO_THROW(admin());
    LDAPBinding binding;
    binding.connectToServer(s_lab->slapdIp());
    try {
        binding.simpleBind(kAdmin, "not the password");
        ADD_FAILURE() << "no exception";
    } catch (const LDAPException& e) {
        EXPECT_EQ(e.rc(), LDAP_INVALID_CREDENTIALS);
        // Only the start of the message is compared, since the server may add a text of its own
        // after the standard one. The rfind(..., 0) == 0 form, used throughout these tests, means
        // "starts with".
        const std::string expected = std::string("simple_bind user:") + kAdmin + " : Invalid credentials";
        EXPECT_EQ(std::string(e.what()).rfind(expected, 0), 0u) << e.what();
    }
    // A refused bind does not close the connection.
    EXPECT_TRUE(binding.isConnected());
}

TEST_F(SlapdBinding, ConnectingAgainReplacesTheConnection)
{
    // Starts before the first connect, because the first SYN has to be in the capture.
    vexo::test::TsharkCapture capture("tcp port 389", "lab0");
    auto binding = admin();
    EXPECT_TRUE(binding->fetch(kPlain, nullptr, "(objectClass=*)", false));
    binding->connectToServer(s_lab->slapdIp());  // anonymous from here on
    EXPECT_TRUE(binding->fetch(kPlain, nullptr, "(objectClass=*)", false));
    EXPECT_TRUE(binding->isConnected());
    // Closes the second connection before the packets are read.
    binding.reset();

    // frame number and client port of the connections' first SYNs, the
    // unbinds and the client's FINs.
    const auto syns = capture.fields({"frame.number", "tcp.srcport"}, "tcp.flags.syn == 1 && tcp.flags.ack == 0");
    const auto unbinds = capture.fields({"frame.number", "tcp.srcport"}, "ldap.protocolOp == 2");
    const auto fins = capture.fields({"frame.number", "tcp.srcport"}, "tcp.flags.fin == 1 && tcp.dstport == 389");
    ASSERT_EQ(syns.size(), 2u);
    // Frame numbers give the order in time, and the client port tells the two connections apart.
    // The old connection must have sent both its unbind and its FIN in frames below this one.
    const int secondSyn = std::stoi(syns[1][0]);
    const std::string firstPort = syns[0][1];
    auto before = [&](const std::vector<std::vector<std::string>>& rows) {
        for (const auto& row : rows) {
            if (row[1] == firstPort && std::stoi(row[0]) < secondSyn)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(before(unbinds)) << "no UnbindRequest on the first connection before the second SYN";
    EXPECT_TRUE(before(fins)) << "no FIN from the first connection before the second SYN";
}

TEST_F(SlapdBinding, FetchAndChildrenMatchLdapsearch)
{
    auto binding = admin();
    // The reference is read with the same account, base and scope, so any difference comes from
    // the binding and not from access rights.
    const LdifEntries expected = vexo::test::ldapsearchTool(uri(), adminAuth(), kPlain, "one", "(objectclass=*)");
    vexo::ADObject parent(std::string{kPlain});
    vexo::ADObjectList children = binding->children(parent, nullptr);
    std::set<std::string> seen;
    for (vexo::ADObject& child : *children) {
        const std::string dn = vexo::getStringAttr(child, "_dn", "");
        seen.insert(dn);
        EXPECT_EQ(vexo::getStringAttr(child, "_server", ""), binding->getServer());
        ASSERT_EQ(expected.count(dn), 1u) << dn;
        vexo::test::LdifEntry want = expected.at(dn);
        // Extended-DN values come back stripped unless kept.
        if (want.count("description") != 0)
            want["description"][0] = "CN=x,DC=y";
        EXPECT_EQ(visible(child), want) << dn;
    }
    // The replication-conflict entries are kept out by the default filter.
    EXPECT_EQ(seen.size(), expected.size() - 2);
    // The loop above shows that nothing unexpected came back; this one names each expected entry
    // that is missing.
    for (const auto& [dn, entry] : expected) {
        if (dn.find("CNF:") == std::string::npos) {
            EXPECT_EQ(seen.count(dn), 1u) << dn;
        }
    }

    const std::string ann = std::string("cn=ann,") + kPlain;
    // With the last argument true, extended DNs are kept, so the entry equals ldapsearch's output
    // without the correction made for the children.
    vexo::ADObject kept = binding->fetch(ann, nullptr, "(objectClass=*)", true);
    ASSERT_TRUE(kept);
    EXPECT_EQ(visible(kept), expected.at(ann));
    // The value has a zero as its third byte. All 9 bytes must survive; handled as a C string it
    // would end after two.
    const std::string photo = kept["jpegPhoto"];
    EXPECT_EQ(photo.size(), 9u);
    EXPECT_EQ(photo[2], '\0');
    // A filter that matches nothing gives an empty object, whereas a base that does not exist
    // raises an exception.
    EXPECT_FALSE(binding->fetch(ann, nullptr, "(cn=nobody)", false));
    try {
        binding->fetch(std::string("cn=missing,") + kPlain, nullptr, "(objectClass=*)", false);
        ADD_FAILURE() << "no exception";
    } catch (const LDAPException& e) {
        EXPECT_EQ(e.rc(), LDAP_NO_SUCH_OBJECT);
    }
}

TEST_F(SlapdBinding, ConflictEntriesAppearWithTheFilterOff)
{
    auto binding = admin();
    const LdifEntries expected =
        vexo::test::ldapsearchTool(uri(), adminAuth(), kPlain, "sub", "(objectclass=*)", {"cn", "ou"});
    {
        // With the default configuration the search leaves out two entries that ldapsearch shows.
        vexo::ADObjectList found = binding->search("(objectclass=*)", kPlain, nullptr, 2, 0, false, false);
        EXPECT_EQ(found->size(), expected.size() - 2);
    }
    ConfigGuard config;
    // The binding was opened before this change and is used again after it, so the setting has to
    // take effect on a connection that is already open.
    config.put("ldap.use.conflict.filter", "No");
    // The same two attributes that ldapsearch was asked for. This leaves out description, whose
    // extended DNs the binding would return stripped.
    const char* const attrs[] = {"cn", "ou", nullptr};
    vexo::ADObjectList found = binding->search("(objectclass=*)", kPlain, attrs, 2, 0, false, false);
    ASSERT_EQ(found->size(), expected.size());
    for (vexo::ADObject& object : *found) {
        const std::string dn = vexo::getStringAttr(object, "_dn", "");
        ASSERT_EQ(expected.count(dn), 1u) << dn;
        EXPECT_EQ(visible(object), expected.at(dn)) << dn;
    }
}

TEST_F(SlapdBinding, SizeLimitsAndPagingAsTheReader)
{
    auto binding = reader();
    const char* const attrs[] = {"cn", nullptr};
    // Without paging, going over the server's limit is an error; the entries that arrived before
    // it are not returned as if they were the whole result.
    try {
        binding->search("(objectClass=organizationalRole)", kBulk, attrs, 1, 0, false, false);
        ADD_FAILURE() << "no exception";
    } catch (const LDAPException& e) {
        EXPECT_EQ(e.rc(), LDAP_SIZELIMIT_EXCEEDED);
        EXPECT_EQ(std::string(e.what()).rfind("ldap search : Size limit exceeded", 0), 0u) << e.what();
    }
    // With the paged flag, pages of 1000 until the last: every entry.
    {
        const vexo::ADObjectList all = binding->search("(objectClass=organizationalRole)", kBulk, attrs, 1, 0, false, true);
        // The list's size shows that nothing is missing, and the set of names that no entry came
        // twice. Either check alone could hide an error.
        std::set<std::string> allNames;
        for (vexo::ADObject& object : *all)
            allNames.insert(vexo::getStringAttr(object, "cn", ""));
        EXPECT_EQ(all->size(), static_cast<std::size_t>(kBulkEntries));
        EXPECT_EQ(allNames.size(), static_cast<std::size_t>(kBulkEntries));
    }
    // A limit set by the caller is no error: five of the 2500 entries come back, and nothing is
    // thrown.
    EXPECT_EQ(binding->search("(objectClass=organizationalRole)", kBulk, attrs, 1, 5, false, false)->size(), 5u);

    const int start = vexo::PagedObjectListImpl::activeSearches();
    std::set<std::string> names;
    int pages = 0;
    {
        auto list = binding->pagedSearch(100, "(objectClass=organizationalRole)", kBulk, attrs, false);
        // The search counts as open while the server still holds a cookie for it.
        EXPECT_EQ(vexo::PagedObjectListImpl::activeSearches(), start + 1);
        // 2500 entries in pages of 100 make 25 rounds. The list's own page number starts at 0, so
        // it ends at 24.
        for (;;) {
            ++pages;
            EXPECT_EQ(list->objects->size(), 100u);
            for (vexo::ADObject& object : *list->objects)
                names.insert(vexo::getStringAttr(object, "cn", ""));
            if (list->lastPage)
                break;
            // Stops the loop if the last page is never reported, so a fault shows as a failed test
            // and not as a hang.
            ASSERT_LT(pages, 30);
            vexo::fetchNextPage(list);
        }
        // An empty cookie is how the server says that no page is left.
        EXPECT_TRUE(list->cookie.empty());
        EXPECT_EQ(list->page, 24);
    }
    EXPECT_EQ(pages, 25);
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kBulkEntries));
    EXPECT_EQ(vexo::PagedObjectListImpl::activeSearches(), start);
}

TEST_F(SlapdBinding, DestroyingAnOpenPagedSearchReleasesIt)
{
    auto binding = reader();
    const char* const attrs[] = {"cn", nullptr};
    {
        // The list goes out of scope after its first page with 2400 entries unread. Its destructor
        // has to release the search, which TearDown checks through the counter.
        auto list = binding->pagedSearch(100, "(objectClass=organizationalRole)", kBulk, attrs, false);
        EXPECT_FALSE(list->lastPage);
        EXPECT_FALSE(list->cookie.empty());
    }
    // The binding still works, and a new search starts from the beginning.
    auto again = binding->pagedSearch(2000, "(objectClass=organizationalRole)", kBulk, attrs, 1, 0, false);
    // A full page of 2000 shows that the new search does not carry on from the abandoned one, and
    // that a page may exceed the 1000 entries of an unpaged search.
    EXPECT_EQ(again->objects->size(), 2000u);
}

// Spaced lower-case hex of bytes, as the library's dumps print them.
std::string spacedHex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: a byte of 0x80 or above taken as a signed char could give a
    // negative index. "bob" becomes "62 6f 62".
    for (unsigned char c : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 0xf];
    }
    return out;
}

// The values of a tshark field that occurs several times in a packet.
std::vector<std::string> splitFields(const std::string& field)
{
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = field.find(',', from);
        // At the last piece comma is npos, and substr cuts the huge length down to what is left.
        // "a,b" gives two values, and an empty field gives one empty value.
        out.push_back(field.substr(from, comma - from));
        if (comma == std::string::npos)
            return out;
        from = comma + 1;
    }
}

// tshark's field for an empty cookie.
bool emptyField(const std::string& field)
{
    return field.empty() || field == "<MISSING>";
}

TEST_F(SlapdBinding, ReleaseRequestCarriesSizeZeroAndTheLastCookie)
{
    auto binding = reader();
    const char* const attrs[] = {"cn", nullptr};
    vexo::test::TsharkCapture capture("tcp port 389", "lab0");
    std::string lastCookie;
    {
        auto open = binding->pagedSearch(100, "(objectClass=organizationalRole)", kBulk, attrs, false);
        // Copied while the list is alive, as the release that sends this cookie goes out when the
        // block ends.
        lastCookie = open->cookie;
        EXPECT_FALSE(lastCookie.empty());
    }
    {
        // A page of 3000 holds all 2500 entries, so this search is finished at once and needs no
        // release.
        auto finished = binding->pagedSearch(3000, "(objectClass=organizationalRole)", kBulk, attrs, false);
        EXPECT_TRUE(finished->lastPage);
    }
    // Operation 3 is a search request. A release is a search request too: paged results are
    // abandoned by asking for size 0 with the last cookie.
    const auto rows = capture.fields({"ldap.size", "ldap.cookie"}, "ldap.protocolOp == 3");
    // The first search, its release, the second search; nothing after the
    // last page.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], "100");
    EXPECT_TRUE(emptyField(rows[0][1])) << rows[0][1];
    EXPECT_EQ(rows[1][0], "0");
    std::string cookieHex = spacedHex(lastCookie);  // tshark prints it packed
    std::erase(cookieHex, ' ');
    EXPECT_EQ(rows[1][1], cookieHex);
    EXPECT_EQ(rows[2][0], "3000");
    EXPECT_TRUE(emptyField(rows[2][1])) << rows[2][1];
}

TEST_F(SlapdBinding, DefaultBaseOnTheLdapAndTheGlobalCatalogPort)
{
    vexo::test::TsharkCapture capture("tcp port 389 or tcp port 3268", "lab0");
    PortBinding binding;
    // Set before the connection is opened, and it must survive the unbind that open() does first.
    binding.setDefaultBase(kPlain);
    binding.open(s_lab->slapdIp(), 389);
    EXPECT_EQ(binding.ldapDefPort(), 389);
    // An empty base on port 389 is replaced by the default base, so bob is found.
    vexo::ADObjectList found = binding.search("(cn=bob)", "", nullptr, 2, 0, false, false);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(vexo::getStringAttr(found->front(), "_dn", ""), std::string("cn=bob,") + kPlain);

    // On 3268 the empty base itself is searched; slapd holds nothing there.
    binding.open(s_lab->slapdIp(), 3268);
    EXPECT_EQ(binding.ldapDefPort(), 3268);
    // The same call that found bob now fails, because on the global catalog port the empty base is
    // sent as it is.
    EXPECT_THROW(binding.search("(cn=bob)", "", nullptr, 2, 0, false, false), LDAPNoSuchObjectException);
    // With scope 0 the empty base is the root DSE, which does exist; so the failure before came
    // from the base and not from the connection.
    vexo::ADObjectList root = binding.search("(objectClass=*)", "", nullptr, 0, 0, false, false);
    EXPECT_EQ(root->size(), 1u);
    binding.unBind();

    // On the wire: the default base on 389, the empty base on 3268.
    const auto rows = capture.fields({"tcp.dstport", "ldap.baseObject"}, "ldap.protocolOp == 3");
    const std::vector<std::vector<std::string>> want{{"389", kPlain}, {"3268", ""}, {"3268", ""}};
    // The rows also fix the number of requests: one for each search, with no second try at another
    // base.
    EXPECT_EQ(rows, want);
}

TEST_F(SlapdBinding, MissingBase)
{
    auto binding = admin();
    const std::string missing = std::string("ou=missing,") + kBinding;
    try {
        binding->search("(objectClass=*)", missing, nullptr, 2, 0, false, false);
        ADD_FAILURE() << "no exception";
    } catch (const LDAPNoSuchObjectException& e) {
        // The plain search raises the more specific exception, which callers can catch by type.
        EXPECT_EQ(e.rc(), LDAP_NO_SUCH_OBJECT);
    }
    // The paged search reports the same code with the general type. The specific handler has to
    // come first, or the general one would take both and hide the difference.
    try {
        binding->pagedSearch(10, "(objectClass=*)", missing, nullptr, false);
        ADD_FAILURE() << "no exception";
    } catch (const LDAPNoSuchObjectException&) {
        ADD_FAILURE() << "the paged search raises the plain exception";
    } catch (const LDAPException& e) {
        EXPECT_EQ(e.rc(), LDAP_NO_SUCH_OBJECT);
        EXPECT_EQ(std::string(e.what()).rfind("search : No such object", 0), 0u) << e.what();
    }
}

TEST_F(SlapdBinding, AddSendsTheVisibleAttributesAndClearsDirtyFlags)
{
    auto binding = admin();
    const std::string dn = std::string("cn=added,") + kWrites;
    vexo::ADObject entry(dn);
    entry["objectClass"] = vexo::ADValues{"inetOrgPerson"};
    entry["cn"] = "added";
    entry["sn"] = "Added";
    // The explicit length of 9 keeps the zero byte and what follows it; from the bare literal only
    // "zero" would be stored.
    entry["description"] = std::string("zero\0byte", 9);
    entry["telephoneNumber"] = vexo::ADValues{};  // no values: not sent
    entry["_server"] = "never sent";
    binding->add(entry);
    // The flags of all attributes are cleared, even of the two that were not sent.
    for (const auto& [name, attribute] : entry.attributes())
        EXPECT_FALSE(attribute.m_dirty) << name;
    const LdifEntries stored = vexo::test::ldapsearchTool(uri(), adminAuth(), dn, "base", "(objectClass=*)");
    ASSERT_EQ(stored.count(dn), 1u);
    // The full comparison also proves the absences: neither telephoneNumber nor "_server" reached
    // the server.
    const vexo::test::LdifEntry want = {{"objectClass", {"inetOrgPerson"}},
                                        {"cn", {"added"}},
                                        {"sn", {"Added"}},
                                        {"description", {std::string("zero\0byte", 9)}}};
    EXPECT_EQ(stored.at(dn), want);

    // The entry still holds its values although its flags are clear, so a second add sends them
    // again and the server refuses the DN.
    try {
        binding->add(entry);
        ADD_FAILURE() << "no exception";
    } catch (const LDAPException& e) {
        EXPECT_EQ(e.rc(), LDAP_ALREADY_EXISTS);
        EXPECT_EQ(std::string(e.what()).rfind("ldap_result2error ldap_add_ext " + dn + " : Already exists", 0), 0u)
            << e.what();
    }
}

TEST_F(SlapdBinding, UpdateReplacesAndDeletesDirtyAttributes)
{
    auto binding = admin();
    const std::string dn = std::string("cn=updated,") + kWrites;
    vexo::ADObject entry(dn);
    entry["objectClass"] = vexo::ADValues{"inetOrgPerson"};
    entry["cn"] = "updated";
    entry["sn"] = "Before";
    entry["description"] = "to be removed";
    binding->add(entry);

    // Works on a freshly read object, so only the two attributes changed below are dirty.
    vexo::ADObject changed = binding->fetch(dn, nullptr, "(objectClass=*)", false);
    ASSERT_TRUE(changed);
    changed["sn"] = "After";
    changed["description"] = vexo::ADValues{};
    // Starts after the add and the fetch, so that the capture covers just the updates.
    vexo::test::TsharkCapture capture("tcp port 389", "lab0");
    binding->update(changed, -1);
    EXPECT_FALSE(changed["sn"].m_dirty);
    EXPECT_FALSE(changed["description"].m_dirty);
    // This ldapsearch crosses the captured port too, but the filter at the end takes modify
    // requests only.
    const LdifEntries stored = vexo::test::ldapsearchTool(uri(), adminAuth(), dn, "base", "(objectClass=*)");
    EXPECT_EQ(stored.at(dn).at("sn"), std::vector<std::string>{"After"});
    EXPECT_EQ(stored.at(dn).count("description"), 0u);

    // Only an internal attribute dirty: nothing goes out, the flag stays.
    changed["_server"] = "elsewhere";
    binding->update(changed, -1);
    EXPECT_TRUE(changed["_server"].m_dirty);
    binding.reset();

    // One ModifyRequest: replace (2) for the valued attribute, delete (1)
    // for the emptied one, nothing for the internal one.
    const auto rows = capture.fields({"ldap.object", "ldap.type", "ldap.operation"}, "ldap.protocolOp == 6");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], dn);
    // Several modifications in one request come as comma-joined lists, where the n-th type belongs
    // to the n-th operation.
    const std::vector<std::string> types = splitFields(rows[0][1]);
    const std::vector<std::string> operations = splitFields(rows[0][2]);
    ASSERT_EQ(types.size(), operations.size());
    // A map, because the order in which the attributes are sent is not part of what is tested.
    std::map<std::string, std::string> sent;
    for (std::size_t i = 0; i < types.size(); ++i)
        sent[types[i]] = operations[i];
    const std::map<std::string, std::string> want{{"sn", "2"}, {"description", "1"}};
    EXPECT_EQ(sent, want);
}

TEST_F(SlapdBinding, RenameMoveAndRefusedNames)
{
    auto binding = admin();
    const std::string dn = std::string("cn=renamed,") + kWrites;
    vexo::ADObject entry(dn);
    entry["objectClass"] = vexo::ADValues{"organizationalRole"};
    entry["cn"] = "renamed";
    binding->add(entry);
    vexo::test::TsharkCapture capture("tcp port 389", "lab0");

    // A name without a type is sent as a common name: "Alice" becomes "CN=Alice".
    binding->rename(entry, "Alice");
    const std::string alice = std::string("CN=Alice,") + kWrites;
    EXPECT_EQ(vexo::test::ldapsearchTool(uri(), adminAuth(), alice, "base", "(objectClass=*)").size(), 1u);

    vexo::ADObject aliceEntry(alice);
    // Each name would mean more than one plain value: '+' adds a second part to the relative name,
    // ',' and ';' start another one, and a leading '#' marks a value given in hex.
    for (const char* name : {"x+sn=y", "a,ou=z", "cn=a;b", "#41", "cn=#41"}) {
        try {
            binding->rename(aliceEntry, name);
            ADD_FAILURE() << name << ": no exception";
        } catch (const LDAPException& e) {
            EXPECT_EQ(e.rc(), LDAP_INVALID_DN_SYNTAX) << name;
            EXPECT_EQ(std::string(e.what()).rfind("rename " + alice + " -> ", 0), 0u) << e.what();
        }
    }
    // The entry is still under its old name, so none of the refused names changed it.
    EXPECT_EQ(vexo::test::ldapsearchTool(uri(), adminAuth(), alice, "base", "(objectClass=*)").size(), 1u);

    // Escaped text passes unchanged.
    binding->rename(aliceEntry, "Smith\\, John");
    const std::string smith = std::string("CN=Smith\\, John,") + kWrites;
    vexo::ADObject smithEntry(smith);
    // The escaped DN finds the entry, so the comma became part of the name and did not split it.
    EXPECT_EQ(binding->fetch(smith, nullptr, "(objectClass=*)", false).get() != nullptr, true);

    const std::string moved = std::string("ou=moved,") + kBinding;
    binding->move(smithEntry, moved);
    vexo::ADObjectList there = binding->search("(objectClass=organizationalRole)", moved, nullptr, 1, 0, false, false);
    ASSERT_EQ(there->size(), 1u);
    // The stored value has no backslash, as the escape belongs only to the DN's text form.
    EXPECT_EQ(vexo::getStringAttr(there->front(), "cn", ""), "Smith, John");

    const std::string ouDN = std::string("ou=dept,") + kWrites;
    vexo::ADObject ou(ouDN);
    ou["objectClass"] = vexo::ADValues{"organizationalUnit"};
    ou["ou"] = "dept";
    binding->add(ou);
    // Here the name brings its own type, which is kept, so a unit is not renamed to a CN.
    binding->rename(ou, "ou=Sales");
    EXPECT_EQ(vexo::test::ldapsearchTool(uri(), adminAuth(), std::string("ou=Sales,") + kWrites, "base",
                                         "(objectClass=*)")
                  .size(),
              1u);
    binding.reset();

    // The new names as sent: none for the refused ones, the escaped one
    // unchanged, and the move with the entry's own relative name (as the
    // library's DN parser spells it again: the comma as a hex pair).
    const auto rows = capture.fields({"ldap.entry", "ldap.newrdn"}, "ldap.protocolOp == 12");
    const std::vector<std::vector<std::string>> want{{dn, "CN=Alice"},
                                                     {alice, "CN=Smith\\, John"},
                                                     {smith, "CN=Smith\\2C John"},
                                                     {ouDN, "ou=Sales"}};
    // Each row is the entry's DN before the change and the relative name sent. Four rows for nine
    // calls show that the five bad names were refused without a request.
    EXPECT_EQ(rows, want);
}

TEST_F(SlapdBinding, WriteBelowAReferralRaisesTheReferral)
{
    auto binding = admin();
    // The parent is a referral object, so the server answers with the place to go to instead of
    // adding the entry.
    vexo::ADObject entry(std::string("cn=x,ou=ref,") + kBinding);
    entry["objectClass"] = vexo::ADValues{"organizationalRole"};
    entry["cn"] = "x";
    try {
        binding->add(entry);
        ADD_FAILURE() << "no exception";
    } catch (const LDAPReferralException& e) {
        EXPECT_EQ(e.rc(), LDAP_REFERRAL);
        EXPECT_EQ(std::string(e.what()).rfind("ldap://elsewhere.ldaplab.test/", 0), 0u) << e.what();
    }
    // A failed add leaves the flags set, so the object still shows its values as not yet written.
    EXPECT_TRUE(entry["cn"].m_dirty);
    EXPECT_TRUE(entry["objectClass"].m_dirty);
}

TEST_F(SlapdBinding, RemoveLeafAndRefusedTreeDelete)
{
    vexo::test::TsharkCapture capture("tcp port 389", "lab0");
    auto binding = admin();
    vexo::ADObject branch(std::string("ou=branch,ou=tree,") + kBinding);
    try {
        // Asks for a tree delete. A server may ignore a control that is not critical, so this one
        // treats the request as a plain delete and refuses it because the branch has a child.
        binding->remove(branch, true);
        ADD_FAILURE() << "no exception";
    } catch (const LDAPException& e) {
        EXPECT_EQ(e.rc(), LDAP_NOT_ALLOWED_ON_NONLEAF);
        const std::string expected = "ldap_result2error ldap_delete_ext " + branch.getDN() + " : Operation not allowed on non-leaf";
        EXPECT_EQ(std::string(e.what()).rfind(expected, 0), 0u) << e.what();
    }
    vexo::ADObject leaf(std::string("cn=leaf,ou=branch,ou=tree,") + kBinding);
    // The leaf has to go first; only then is the branch empty and a plain delete of it allowed.
    binding->remove(leaf, false);
    binding->remove(branch, false);
    EXPECT_THROW(binding->fetch(branch.getDN(), nullptr, "(objectClass=*)", false), LDAPException);
    binding.reset();

    // The tree delete carries the control, not critical (DER leaves a
    // false criticality out); the plain deletes carry none.
    const auto rows = capture.fields({"ldap.delRequest", "ldap.controlType", "ldap.criticality"},
                                     "ldap.protocolOp == 10");
    // The refused delete counts as well, as it did reach the server; it is the first row.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], branch.getDN());
    EXPECT_EQ(rows[0][1], "1.2.840.113556.1.4.805");
    EXPECT_TRUE(rows[0][2].empty() || rows[0][2] == "0" || rows[0][2] == "False") << rows[0][2];
    EXPECT_EQ(rows[1][0], leaf.getDN());
    EXPECT_EQ(rows[1][1], "");
    EXPECT_EQ(rows[2][1], "");
}

TEST_F(SlapdBinding, SimpleBindPasswordStaysOutOfTheLibraryLog)
{
    // Drawn from the test seed, so that a failing run can be repeated with the same password. At
    // 24 random characters, a piece of it is unlikely to turn up in the log by chance.
    std::mt19937_64 random(vexo::test::testSeed());
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string password;
    for (int i = 0; i < 24; ++i)
        password += alphabet[random() % alphabet.size()];

    vexo::test::Sandbox sandbox;
    sandbox.seed("/etc/tolvenor/tolvenor.conf",
                 "openldap.logging.enabled: yes\nopenldap.logging.level: -1\nlog.external.openldap: DEBUG\n");
    const std::string server = s_lab->slapdIp();
    sandbox.run([&] {
        // The configuration loaded so far is that of the parent process; this reads the file
        // seeded above.
        vexo::Props(false, true);
        // The library writes a lot at this level: read the records while it
        // runs, or the log socket fills and the writer blocks.
        std::vector<std::string> records;
        std::atomic<bool> done{false};
        std::thread reader([&] {
            for (;;) {
                // The thread ends only when a wait of 1.5 seconds brings nothing and the work is
                // done, so records still queued at that moment are read as well.
                auto record = vexo::test::Sandbox::syslog().next(std::chrono::milliseconds(1500));
                if (record)
                    records.push_back(*record);
                else if (done)
                    return;
            }
        });
        {
            LDAPBinding binding;
            binding.connectToServer(server);
            // The password is wrong, so the bind fails, but the request still carries it and the
            // library could still log it.
            EXPECT_THROW(binding.simpleBind(kAdmin, password.c_str()), LDAPException);
            // Runs after the bind so that its dump proves that the library's output, withheld for
            // the bind, is on again.
            binding.search("(cn=bob)", kPlain, nullptr, 2, 0, false, false);
        }
        // Set only after the block has destroyed the binding, so what the closing connection logs
        // is checked too. After the join the records belong to this thread alone and need no lock.
        done = true;
        reader.join();
        bool withheld = false;
        bool searchDump = false;
        for (const std::string& record : records) {
            // Looks for each run of six characters, 19 in all, so that a password logged in part
            // is found too.
            for (std::size_t i = 0; i + 6 <= password.size(); ++i)
                EXPECT_EQ(record.find(password.substr(i, 6)), std::string::npos) << record;
            // The same for hex dumps, spaced and packed. The runs are shorter here, four bytes,
            // because a dump set in rows may split the password between two of them.
            for (std::size_t i = 0; i + 4 <= password.size(); ++i) {
                EXPECT_EQ(record.find(spacedHex(password.substr(i, 4))), std::string::npos) << record;
                std::string packed = spacedHex(password.substr(i, 4));
                std::erase(packed, ' ');
                EXPECT_EQ(record.find(packed), std::string::npos) << record;
            }
            withheld = withheld || record.find("openldap output withheld during simple bind") != std::string::npos;
            // The search request's dump shows the filter's value.
            searchDump = searchDump || record.find(spacedHex("bob")) != std::string::npos;
        }
        // An empty log would pass all the searches above. These two show that the library's
        // logging was on and that the bind's part was left out on purpose.
        EXPECT_TRUE(withheld);
        EXPECT_TRUE(searchDump);
    });
}

}  // namespace
