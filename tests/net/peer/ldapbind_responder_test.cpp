// Ranged retrieval over TCP against the lab's scripted LDAP server
// (tests/lab/ldapresponder.py): the cases a real directory does not serve
// (Samba answers 1600 members at once, without a range option), read back
// from the server's request log.
#include "binding/ldapbind.h"

#include "tests/support/lab.h"
#include "tests/support/netenv.h"
#include "runtime/error_util.h"
#include "wire/guid.h"

#include <gtest/gtest.h>

#include <ldap.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using vexo::test::Lab;

// Names the server in the lab's request log: it is started with this id, and searchesOf reads the
// log back by it.
constexpr const char* kId = "ldapranged";

// One object per case: its GUID picks the scenario entry.
struct Case {
    const char* guidHex;
    const char* dn;
};
constexpr Case kThreeRanges{"00112233445566778899aabbccddee01", "CN=three,DC=ranged,DC=test"};
constexpr Case kUpperCase{"00112233445566778899aabbccddee02", "CN=upper,DC=ranged,DC=test"};
constexpr Case kOtherOption{"00112233445566778899aabbccddee03", "CN=tagged,DC=ranged,DC=test"};
constexpr Case kStuck{"00112233445566778899aabbccddee04", "CN=stuck,DC=ranged,DC=test"};
// scenario() has no entry for this one, so the server knows no object under its GUID.
constexpr Case kMissing{"00112233445566778899aabbccddee05", "CN=gone,DC=ranged,DC=test"};

vexo::ADObject objectOf(const Case& c)
{
    vexo::ADObject object{std::string(c.dn)};
    object.setGuid(vexo::Guid(std::string(c.guidHex)));
    return object;
}

// The base that a search by GUID uses. The scenario and the log lookup both take it from here, so
// they agree with the text the binding sends.
std::string baseOf(const Case& c)
{
    return vexo::guidToExtendedDN(objectOf(c).getGuid().bytes());
}

// 3200 members "CN=m0000,OU=bulk,DC=ranged,DC=test" ... as the scenario
// generates them.
constexpr const char* kMemberFormat = R"("CN=m{n:04d},OU=bulk,DC=ranged,DC=test")";

// Must spell names just as kMemberFormat does, since the values that come back are compared with
// it: 7 gives "CN=m0007,OU=bulk,DC=ranged,DC=test".
std::string memberName(int n)
{
    char text[64];
    std::snprintf(text, sizeof(text), "CN=m%04d,OU=bulk,DC=ranged,DC=test", n);
    return text;
}

// Builds the server's script as JSON. The first two cases serve 3200 values in steps of 1500, that
// is 0-1499, 1500-2999 and the last 200. The third returns 10 values under another option, and the
// fourth lists a single answer that is labelled 0-1499.
std::string scenario()
{
    const std::string members = std::string(R"({"format": )") + kMemberFormat + R"(, "count": 3200})";
    const std::string first = std::string(R"({"format": )") + kMemberFormat + R"(, "count": 1500})";
    const std::string tagged = std::string(R"({"format": )") + kMemberFormat + R"(, "count": 10})";
    // The body is pasted in after "bases" within the same object, so it has to be JSON members
    // without braces of their own.
    auto entry = [](const Case& c, const std::string& body) {
        return std::string(R"({"dn": ")") + c.dn + R"(", "bases": [")" + baseOf(c) + R"("], )" + body + "}";
    };
    return R"({"port": 389, "entries": [)"
           + entry(kThreeRanges, R"("ranged": {"member": {"values": )" + members + R"(, "step": 1500}})") + ", "
           + entry(kUpperCase, R"("ranged": {"member": {"values": )" + members
                                   + R"(, "step": 1500, "name": "MEMBER;Range={low}-{high}"}})")
           + ", " + entry(kOtherOption, R"("attributes": {"member;x-tag": )" + tagged + "}") + ", "
           + entry(kStuck, R"("answers": [{"attributes": {"member;range=0-1499": )" + first + "}}]")
           + R"(]})";
}

// One scripted server serves the whole suite, while each test gets a fresh binding. The request
// log is therefore shared, and the tests tell their searches apart by base, which is why each case
// has its own GUID.
class ResponderBinding : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_lab = std::make_unique<Lab>(Lab::fromEnvironment());
        s_dir = std::make_unique<vexo::test::ScratchDir>("ldapranged");
        const std::string file = s_dir->path() + "/ranged.json";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the server starts and reads it.
        std::ofstream(file) << scenario();
        s_server = std::make_unique<Lab::Service>(
            *s_lab, "reply",
            std::vector<std::string>{"--ldap", "--id", kId, "--address", address(), "--port", "389", file});
    }
    static void TearDownTestSuite()
    {
        // Reverse order of creation: the server was given the lab and a file in the scratch
        // directory, so it stops before either goes.
        s_server.reset();
        s_dir.reset();
        s_lab.reset();
    }
    // The third of the lab's reply addresses; at() throws if the lab has fewer.
    static std::string address() { return s_lab->replyIps().at(2); }

    void SetUp() override
    {
        m_binding.connectToServer(address());
        m_binding.setTimeout(10, 0);
    }

    // The attribute lists of the searches of one base, in order.
    static std::vector<std::string> searchesOf(const std::string& base)
    {
        std::vector<std::string> out;
        const std::string wanted = "\"base\":\"" + base + "\"";
        // The log holds the requests of all tests run so far, so only searches with exactly this
        // quoted base are taken.
        for (const auto& request : s_lab->requests(kId)) {
            if (request.details.find("\"op\":\"search\"") == std::string::npos
                || request.details.find(wanted) == std::string::npos)
                continue;
            // Cuts out the JSON list with its brackets; 13 is the length of "attributes": with its
            // quotes and colon. A search without a list adds an empty string, so it still counts
            // as a request.
            const std::size_t at = request.details.find("\"attributes\":");
            const std::size_t end = request.details.find(']', at);
            out.push_back(at == std::string::npos || end == std::string::npos
                              ? std::string()
                              : request.details.substr(at + 13, end + 1 - (at + 13)));
        }
        return out;
    }

    static std::unique_ptr<Lab> s_lab;
    static std::unique_ptr<vexo::test::ScratchDir> s_dir;
    static std::unique_ptr<Lab::Service> s_server;
    LDAPBinding m_binding;
};

std::unique_ptr<Lab> ResponderBinding::s_lab;
std::unique_ptr<vexo::test::ScratchDir> ResponderBinding::s_dir;
std::unique_ptr<Lab::Service> ResponderBinding::s_server;

TEST_F(ResponderBinding, ThreeRangesOf3200Values)
{
    vexo::ADObject object = objectOf(kThreeRanges);
    m_binding.getAttributeValues(object, "member", false);
    // The first request names the plain attribute, and the server answers with 0-1499. Each later
    // one starts right after the last value received, at 1500 and then 3000, with an open end; the
    // third answer brings the last 200 values and ends the loop.
    const std::vector<std::string> want{R"(["member"])", R"(["member;range=1500-*"])", R"(["member;range=3000-*"])"};
    EXPECT_EQ(searchesOf(baseOf(kThreeRanges)), want);
    const vexo::ADAttribute& member = object["member"];
    ASSERT_EQ(member.size(), 3200u);
    // Comparing by position shows that the ranges were joined in order, with no value lost or
    // doubled at 1500 and 3000.
    int i = 0;
    for (const std::string& value : member.m_values) {
        ASSERT_EQ(value, memberName(i)) << i;
        ++i;
    }
}

TEST_F(ResponderBinding, UpperCaseRangeOptionMatches)
{
    vexo::ADObject object = objectOf(kUpperCase);
    m_binding.getAttributeValues(object, "member", false);
    // The server labels its ranges "MEMBER;Range=...". Three requests show that the label was
    // still read as a range of member; a comparison by case would have stopped after the first.
    EXPECT_EQ(searchesOf(baseOf(kUpperCase)).size(), 3u);
    ASSERT_EQ(object["member"].size(), 3200u);
    EXPECT_EQ(object["member"].m_values.back(), memberName(3199));
}

TEST_F(ResponderBinding, AnotherOptionEndsAfterOneRequest)
{
    vexo::ADObject object = objectOf(kOtherOption);
    m_binding.getAttributeValues(object, "member", false);
    // The values arrive as "member;x-tag", which is not a range, so no further request follows,
    // yet they are stored under member.
    EXPECT_EQ(searchesOf(baseOf(kOtherOption)), std::vector<std::string>{R"(["member"])"});
    EXPECT_EQ(object["member"].size(), 10u);
}

TEST_F(ResponderBinding, RepeatedRangeIsRefusedAfterTwoRequests)
{
    vexo::ADObject object = objectOf(kStuck);
    // Asked for 1500 onwards, the server returns 0-1499 again. Without a check for progress the
    // binding would repeat the same request without end.
    try {
        m_binding.getAttributeValues(object, "member", false);
        ADD_FAILURE() << "no exception";
    } catch (const vexo::BadDataException& e) {
        EXPECT_STREQ(e.what(), "Ranged retrieval of member made no progress (range 0-1499)");
        // The server reported no LDAP error, so the code is 0; the exception comes from the
        // binding's own check.
        EXPECT_EQ(e.rc(), 0);
    }
    const std::vector<std::string> want{R"(["member"])", R"(["member;range=1500-*"])"};
    EXPECT_EQ(searchesOf(baseOf(kStuck)), want);
    EXPECT_EQ(object["member"].size(), 1500u);  // what came before stays
}

TEST_F(ResponderBinding, SearchErrorNamesTheGuidAndTheDN)
{
    vexo::ADObject object = objectOf(kMissing);
    try {
        m_binding.getAttributeValues(object, "member", false);
        ADD_FAILURE() << "no exception";
    } catch (const LDAPException& e) {
        EXPECT_EQ(e.rc(), LDAP_NO_SUCH_OBJECT);
        // The search goes by GUID, so the message adds the object's DN to tell a reader which
        // object was meant.
        EXPECT_EQ(std::string(e.what()), "getAttributeValues search for '" + baseOf(kMissing) + "'(dn:"
                                             + kMissing.dn + ") failed (reason:No such object)");
    }
    // An error ends the retrieval at once, without a second try.
    EXPECT_EQ(searchesOf(baseOf(kMissing)).size(), 1u);
}

}  // namespace
