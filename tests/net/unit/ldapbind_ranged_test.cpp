// Ranged retrieval against a scripted server on a datagram socket pair:
// the requests it makes, the values it appends, and where it stops.
#include "binding/ldapbind.h"

#include "tests/net/cldap_blobs.h"
#include "tests/net/pair_binding.h"
#include "runtime/error_util.h"

#include <gtest/gtest.h>

#include <ldap.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vexo::test::cldap;

constexpr const char* kGuidHex = "00112233445566778899aabbccddeeff";
constexpr const char* kBigDN = "CN=big,DC=x,DC=y";

// One answer: the attribute description and its values; an empty
// description answers with no entry and result code `result`.
struct Answer {
    std::string description;
    std::vector<std::string> values;
    int result = 0;
};

std::vector<std::string> members(int from, int to)
{
    std::vector<std::string> values;
    for (int i = from; i <= to; ++i)
        values.push_back("CN=u" + std::to_string(i) + ",DC=x");
    return values;
}

class RangedRetrieval : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, m_fds), 0);
        m_binding = std::make_unique<PairBinding>(m_fds[0]);
        m_binding->setTimeout(2, 0);
        m_object = vexo::ADObject(std::string(kBigDN));
        m_object.setGuid(vexo::Guid(std::string(kGuidHex)));
    }
    void TearDown() override
    {
        if (m_server.joinable())
            m_server.join();
        m_binding.reset();
        ::close(m_fds[1]);
    }

    // Serves the answers in order, one per request, then stops.
    void serve(std::vector<Answer> answers)
    {
        m_server = std::thread([this, answers] {
            for (const Answer& answer : answers) {
                const std::optional<std::string> request = receiveRequest(m_fds[1]);
                if (!request)
                    return;
                m_requests.push_back(*request);
                const int id = requestMessageId(*request);
                std::string reply;
                if (!answer.description.empty())
                    reply = searchEntry(id, answer.description, answer.values, kBigDN);
                reply += searchDone(id, answer.result);
                ::send(m_fds[1], reply.data(), reply.size(), 0);
            }
        });
    }
    void finish()
    {
        if (m_server.joinable())
            m_server.join();
    }
    // The attribute a request names: the text after the last "member".
    std::string requested(std::size_t i) const
    {
        const std::string& r = m_requests.at(i);
        const std::size_t at = r.rfind("member");
        return at == std::string::npos ? std::string() : r.substr(at);
    }

    int m_fds[2] = {-1, -1};
    std::unique_ptr<PairBinding> m_binding;
    vexo::ADObject m_object;
    std::thread m_server;
    std::vector<std::string> m_requests;
};

TEST_F(RangedRetrieval, ThreeRangesOf3200Values)
{
    serve({{"member;range=0-1499", members(0, 1499)},
           {"member;range=1500-2999", members(1500, 2999)},
           {"member;range=3000-*", members(3000, 3199)}});
    m_binding->getAttributeValues(m_object, "member", false);
    finish();
    ASSERT_EQ(m_requests.size(), 3u);
    EXPECT_EQ(requested(0), "member");
    EXPECT_EQ(requested(1), "member;range=1500-*");
    EXPECT_EQ(requested(2), "member;range=3000-*");
    for (const std::string& request : m_requests)
        EXPECT_NE(request.find(std::string("<GUID=") + kGuidHex + ">"), std::string::npos);
    const vexo::ADAttribute& member = m_object["member"];
    ASSERT_EQ(member.size(), 3200u);
    EXPECT_EQ(member.m_values.front(), "CN=u0,DC=x");
    EXPECT_EQ(member.m_values.back(), "CN=u3199,DC=x");
    EXPECT_FALSE(member.m_dirty);
}

TEST_F(RangedRetrieval, RangeOptionInAnyCase)
{
    serve({{"MEMBER;Range=0-1499", members(0, 1499)}, {"member;range=1500-*", members(1500, 1501)}});
    m_binding->getAttributeValues(m_object, "member", false);
    finish();
    ASSERT_EQ(m_requests.size(), 2u);
    EXPECT_EQ(requested(1), "member;range=1500-*");
    EXPECT_EQ(m_object["member"].size(), 1502u);
}

TEST_F(RangedRetrieval, AnotherOptionWithoutRangeIsTheLast)
{
    // A second request would get no answer and time out.
    serve({{"member;x-tag", members(0, 9)}});
    m_binding->getAttributeValues(m_object, "member", false);
    finish();
    EXPECT_EQ(m_requests.size(), 1u);
    EXPECT_EQ(m_object["member"].size(), 10u);
}

TEST_F(RangedRetrieval, ARepeatedRangeIsNoProgress)
{
    serve({{"member;range=0-1499", members(0, 1499)}, {"member;range=0-1499", members(0, 1499)}});
    try {
        m_binding->getAttributeValues(m_object, "member", false);
        ADD_FAILURE() << "no exception";
    } catch (const vexo::BadDataException& e) {
        EXPECT_STREQ(e.what(), "Ranged retrieval of member made no progress (range 0-1499)");
        EXPECT_EQ(e.rc(), 0);
    }
    finish();
    EXPECT_EQ(m_requests.size(), 2u);
    EXPECT_EQ(m_object["member"].size(), 1500u);  // what came before stays
}

TEST_F(RangedRetrieval, ExtendedDNValuesStrippedUnlessKept)
{
    const std::string value = "<GUID=" + std::string(kGuidHex) + ">;<SID=0105>;CN=x,DC=y";
    serve({{"member", {value}}, {"member", {value}}});
    m_binding->getAttributeValues(m_object, "member", false);
    vexo::ADObject other{std::string(kBigDN)};
    m_binding->getAttributeValues(other, "member", true);
    finish();
    EXPECT_EQ(std::string(m_object["member"]), "CN=x,DC=y");
    EXPECT_EQ(std::string(other["member"]), value);
}

TEST_F(RangedRetrieval, EndsWithoutTheAttributeOrFailsOnAnotherOne)
{
    serve({{"", {}, 0}, {"memberOf", {"CN=g,DC=x"}}});
    m_binding->getAttributeValues(m_object, "member", false);  // no entry: done
    EXPECT_TRUE(m_object["member"].empty());
    try {
        m_binding->getAttributeValues(m_object, "member", false);
        ADD_FAILURE() << "no exception";
    } catch (const vexo::BadDataException& e) {
        EXPECT_STREQ(e.what(), "Invalid object attribute member");
    }
    finish();
}

TEST_F(RangedRetrieval, SearchErrorNamesTheGuidAndTheDN)
{
    serve({{"", {}, LDAP_NO_SUCH_OBJECT}});
    try {
        m_binding->getAttributeValues(m_object, "member", false);
        ADD_FAILURE() << "no exception";
    } catch (const LDAPException& e) {
        EXPECT_EQ(e.rc(), LDAP_NO_SUCH_OBJECT);
        EXPECT_EQ(std::string(e.what()), std::string("getAttributeValues search for '<GUID=") + kGuidHex
                                             + ">'(dn:" + kBigDN + ") failed (reason:No such object)");
    }
    finish();
}

}  // namespace
