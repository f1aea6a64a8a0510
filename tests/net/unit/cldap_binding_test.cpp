// The binding family without a network: failure classification, the
// standard message, configuration defaults, the added handle options, and
// the connectionless reply path over an AF_UNIX datagram socket pair.
#include "binding/binding.h"
#include "binding/ldapbind.h"
#include "binding/udpbind.h"
#include "discovery/siteinfo.h"
#include "runtime/ulkexcept.h"
#include "binding/ldapext/ldapext.h"

#include "tests/net/cldap_blobs.h"
#include "tests/net/config_guard.h"
#include "tests/net/pair_binding.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <ldap.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <thread>

namespace {

using namespace vexo::test::cldap;

// ------------------------------------------------------------ failures

TEST(CldapBindingErrors, ServerUnavailableTable)
{
    struct Row {
        const char* what;
        std::function<bool()> check;
        bool expected;
    };
    auto with = [](auto error) { return [error] { return isServerUnavailable(&error); }; };
    const Row rows[] = {
        {"null", [] { return isServerUnavailable(nullptr); }, false},
        {"DNS down", with(vexo::DNSUnavailableException("f.cpp", 1, "DNS is down", -1)), true},
        {"server down", with(LDAPException("f.cpp", 1, "m", -1)), true},
        {"time-out", with(LDAPException("f.cpp", 1, "m", -5)), true},
        {"connect error", with(LDAPException("f.cpp", 1, "m", -11)), true},
        {"busy", with(LDAPException("f.cpp", 1, "m", 51)), true},
        {"unavailable", with(LDAPException("f.cpp", 1, "m", 52)), true},
        {"no memory", with(LDAPException("f.cpp", 1, "m", -10)), false},
        {"not supported", with(LDAPException("f.cpp", 1, "m", -12)), false},
        {"success code", with(LDAPException("f.cpp", 1, "m", 0)), false},
        {"referral", with(LDAPReferralException("f.cpp", 1, "ldap://x", 10)), false},
        {"no such object", with(LDAPNoSuchObjectException("f.cpp", 1, "m", 32)), false},
        {"other family member", with(vexo::TimeoutException("f.cpp", 1, "m", -5)), false},
        {"standard exception", with(std::runtime_error("x")), false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.check(), row.expected) << row.what;
}

TEST(CldapBindingErrors, ExceptionTypeNamesAndClasses)
{
    EXPECT_STREQ(LDAPException("f.cpp", 1, "m", 1).typeName(), "LDAPException");
    EXPECT_STREQ(LDAPReferralException("f.cpp", 1, "m", 10).typeName(), "LDAPReferralException");
    EXPECT_STREQ(LDAPNoSuchObjectException("f.cpp", 1, "m", 32).typeName(), "LDAPNoSuchObjectException");
    EXPECT_EQ(vexo::errorClass("LDAPException"), 48);
    EXPECT_EQ(vexo::errorClass("LDAPReferralException"), 49);
    EXPECT_EQ(vexo::errorClass("LDAPNoSuchObjectException"), 50);
}

TEST(CldapBindingErrors, StandardMessage)
{
    EXPECT_EQ(ldapErrorMessage(nullptr, LDAP_TIMEOUT, "time out"),
              std::string("time out : ") + ldap_err2string(LDAP_TIMEOUT));
    EXPECT_EQ(ldapErrorMessagef(nullptr, 32, "fetch %s", "cn=x"),
              std::string("fetch cn=x : ") + ldap_err2string(32));

    const std::string longContext(600, 'x');
    const std::string cut = ldapErrorMessage(nullptr, 1, longContext);
    EXPECT_EQ(cut, std::string(511, 'x') + " : " + ldap_err2string(1));
    EXPECT_EQ(ldapErrorMessagef(nullptr, 1, "%s", longContext.c_str()), cut);

    LDAP* ld = nullptr;
    ASSERT_EQ(ldap_initialize(&ld, "ldap://127.0.0.1:1"), LDAP_SUCCESS);
    EXPECT_EQ(ldapErrorMessage(ld, 32, "fetch dc=a"), std::string("fetch dc=a : ") + ldap_err2string(32));
    ASSERT_EQ(ldap_set_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, "0000208D: NameErr"), LDAP_OPT_SUCCESS);
    ASSERT_EQ(ldap_set_option(ld, LDAP_OPT_MATCHED_DN, "DC=vexolab,DC=test"), LDAP_OPT_SUCCESS);
    EXPECT_EQ(ldapErrorMessage(ld, 32, "fetch dc=a"),
              std::string("fetch dc=a : ") + ldap_err2string(32) + " : 0000208D: NameErr matched DC=vexolab,DC=test");
    ldap_set_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, nullptr);
    EXPECT_EQ(ldapErrorMessage(ld, 32, "c"), std::string("c : ") + ldap_err2string(32) + " matched DC=vexolab,DC=test");
    ldap_unbind_ext_s(ld, nullptr, nullptr);
}

// ----------------------------------------------------- configuration

TEST(CldapBindingConfig, LdapBindingDefaults)
{
    LDAPBinding binding;
    EXPECT_EQ(binding.timeout().tv_sec, 7);
    EXPECT_EQ(binding.timeout().tv_usec, 0);
    EXPECT_EQ(binding.searchTimeout().tv_sec, 14);
    EXPECT_EQ(binding.packetEncryption(), LDAPBinding::PE_ALLOWED);
    EXPECT_EQ(LDAPBinding::securityLevel(binding.packetEncryption()), 1);
    EXPECT_EQ(LDAPBinding::libraryDebugLevel(), 0);
    EXPECT_EQ(binding.getServer(), "");
    EXPECT_EQ(binding.defaultBase(), "");
    EXPECT_EQ(binding.ldapErrno(), -1);
    EXPECT_EQ(binding.ldapDefPort(), -1);
    EXPECT_FALSE(binding.isConnected());
    binding.setServer("dc1.vexolab.test");
    EXPECT_EQ(binding.getServer(), "dc1.vexolab.test");
    binding.setTimeout(-1, 0);
    binding.setSearchTimeout(3, 500000);
    EXPECT_EQ(binding.timeout().tv_sec, -1);
    EXPECT_EQ(binding.searchTimeout().tv_usec, 500000);
}

TEST(CldapBindingConfig, TimeoutsAndEncryptionFromConfiguration)
{
    {
        ConfigGuard config;
        config.put("agentrix.ldap.timeout", "10");
        LDAPBinding binding;
        EXPECT_EQ(binding.timeout().tv_sec, 10);
        EXPECT_EQ(binding.searchTimeout().tv_sec, 20);
        config.put("agentrix.ldap.timeout.search", "3");
        LDAPBinding second;
        EXPECT_EQ(second.searchTimeout().tv_sec, 3);
    }
    struct Row {
        const char* value;
        int setting;
        int level;
    };
    const Row rows[] = {{"signonly", 4, 3}, {"REQUIRED", 3, 2}, {"disabled", 1, 0},
                        {"allowed", 2, 1},  {"encrypt", 2, 1},  {"", 2, 1}};
    for (const auto& row : rows) {
        ConfigGuard config;
        config.put("agentrix.ldap.packet.encrypt", row.value);
        LDAPBinding binding;
        EXPECT_EQ(binding.packetEncryption(), row.setting) << row.value;
        EXPECT_EQ(LDAPBinding::securityLevel(binding.packetEncryption()), row.level) << row.value;
    }
    EXPECT_EQ(LDAPBinding::securityLevel(9), 1);
}

TEST(CldapBindingConfig, LibraryDebugLevelKeepsPacketsOutByDefault)
{
    ConfigGuard config;
    config.put("openldap.logging.enabled", "Yes");
    const int level = LDAPBinding::libraryDebugLevel();
    EXPECT_NE(level, 0);
    EXPECT_EQ(level & 0x0002, 0);  // packets
    EXPECT_EQ(level & 0x0010, 0);  // BER
    EXPECT_EQ(level | 0x0012, -1);
    config.put("openldap.logging.level", "5");
    EXPECT_EQ(LDAPBinding::libraryDebugLevel(), 5);
    config.put("openldap.logging.level", "-1");
    EXPECT_EQ(LDAPBinding::libraryDebugLevel(), -1);
    config.put("openldap.logging.enabled", "off");
    EXPECT_EQ(LDAPBinding::libraryDebugLevel(), 0);
}

TEST(CldapBindingConfig, UdpBindingDefaults)
{
    vexo::UDPBinding binding("DC1.vexolab.test");
    EXPECT_EQ(binding.getServer(), "DC1.vexolab.test");
    EXPECT_EQ(binding.packetEncryption(), LDAPBinding::PE_DISABLED);
    EXPECT_EQ(binding.timeout().tv_sec, 15);
    EXPECT_EQ(binding.searchTimeout().tv_sec, 14);
    EXPECT_EQ(binding.socketTimeout(), 5);
    EXPECT_EQ(binding.defaultBase(), "");
    EXPECT_EQ(binding.domain(), "");
    EXPECT_EQ(binding.site(), "");
    EXPECT_FALSE(binding.connected());

    ConfigGuard config;
    config.put("agentrix.udp.timeout", "4");
    config.put("agentrix.ldap.socket.timeout", "2");
    vexo::UDPBinding tuned("x");
    EXPECT_EQ(tuned.timeout().tv_sec, 4);
    EXPECT_EQ(tuned.socketTimeout(), 2);
}

// ------------------------------------------------------- handle options

int datagramPair(int (&fds)[2])
{
    return ::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds);
}

TEST(CldapOptions, ConnectionlessFlagOnlyOnConnectionlessHandles)
{
    const int on = 1;
    EXPECT_EQ(lx::setOption(nullptr, lx::OPT_USE_UDP, &on), LDAP_OPT_ERROR);

    LDAP* tcp = nullptr;
    ASSERT_EQ(ldap_initialize(&tcp, "ldap://127.0.0.1:3268"), LDAP_SUCCESS);
    EXPECT_EQ(lx::setOption(tcp, lx::OPT_USE_UDP, &on), LDAP_OPT_ERROR);
    int port = 0;
    EXPECT_EQ(lx::getOption(tcp, lx::OPT_DEFAULT_PORT, &port), LDAP_OPT_SUCCESS);
    EXPECT_EQ(port, 3268);
    EXPECT_EQ(lx::setOption(tcp, lx::OPT_DEFAULT_PORT, &port), LDAP_OPT_ERROR);
    const int level = 3;
    EXPECT_EQ(lx::setOption(tcp, lx::OPT_SASL_SSF_LEVEL, &level), LDAP_OPT_SUCCESS);
    int read = -1;
    EXPECT_EQ(lx::getOption(tcp, lx::OPT_SASL_SSF_LEVEL, &read), LDAP_OPT_SUCCESS);
    EXPECT_EQ(read, 3);
    const int bad = 4;
    EXPECT_EQ(lx::setOption(tcp, lx::OPT_SASL_SSF_LEVEL, &bad), LDAP_OPT_ERROR);
    // Other options reach the library.
    const int version = LDAP_VERSION3;
    EXPECT_EQ(lx::setOption(tcp, LDAP_OPT_PROTOCOL_VERSION, &version), LDAP_OPT_SUCCESS);
    int readVersion = 0;
    EXPECT_EQ(lx::getOption(tcp, LDAP_OPT_PROTOCOL_VERSION, &readVersion), LDAP_OPT_SUCCESS);
    EXPECT_EQ(readVersion, 3);
    EXPECT_EQ(lx::unbind(tcp), LDAP_SUCCESS);

    LDAP* plain = nullptr;
    ASSERT_EQ(ldap_initialize(&plain, "ldap://127.0.0.1"), LDAP_SUCCESS);
    EXPECT_EQ(lx::getOption(plain, lx::OPT_DEFAULT_PORT, &port), LDAP_OPT_SUCCESS);
    EXPECT_EQ(port, 389);
    lx::unbind(plain);

    int fds[2];
    ASSERT_EQ(datagramPair(fds), 0);
    LDAP* cl = lx::initCldapFd(fds[0], "ldap://127.0.0.1:389");
    ASSERT_NE(cl, nullptr);
    int flag = -1;
    EXPECT_EQ(lx::getOption(cl, lx::OPT_USE_UDP, &flag), LDAP_OPT_SUCCESS);
    EXPECT_EQ(flag, 0);
    const int off = 0;
    EXPECT_EQ(lx::setOption(cl, lx::OPT_USE_UDP, &off), LDAP_OPT_ERROR);
    EXPECT_EQ(lx::setOption(cl, lx::OPT_USE_UDP, &on), LDAP_OPT_SUCCESS);
    EXPECT_EQ(lx::getOption(cl, lx::OPT_USE_UDP, &flag), LDAP_OPT_SUCCESS);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(lx::getOption(cl, lx::OPT_DEFAULT_PORT, &port), LDAP_OPT_SUCCESS);
    EXPECT_EQ(port, 389);
    EXPECT_EQ(lx::unbind(cl), LDAP_SUCCESS);
    // The handle owned the socket.
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);
    ::close(fds[1]);
}

// -------------------------------------------- datagram reply path

class CldapReplyPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(datagramPair(m_fds), 0);
        m_binding = std::make_unique<PairBinding>(m_fds[0]);
        vexo::Props().put("ldap.use.conflict.filter", "false");
    }
    void TearDown() override
    {
        if (m_server.joinable())
            m_server.join();
        m_binding.reset();
        ::close(m_fds[1]);
        vexo::Props().put("ldap.use.conflict.filter", "");
    }

    // Answers the next `count` requests with reply(request) (nothing when empty).
    void serve(int count, std::function<std::string(const std::string&)> reply)
    {
        m_server = std::thread([this, count, reply] {
            for (int i = 0; i < count; ++i) {
                const std::optional<std::string> request = receiveRequest(m_fds[1]);
                if (!request)
                    return;
                m_requests.push_back(*request);
                const std::string answer = reply(*request);
                if (!answer.empty())
                    ::send(m_fds[1], answer.data(), answer.size(), 0);
            }
        });
    }
    void finish()
    {
        if (m_server.joinable())
            m_server.join();
    }

    int m_fds[2] = {-1, -1};
    std::unique_ptr<PairBinding> m_binding;
    std::thread m_server;
    std::vector<std::string> m_requests;
};

const char* const kNetlogon[] = {"netlogon", nullptr};

TEST_F(CldapReplyPath, EntryAndDoneInOneDatagram)
{
    const std::string blob = SamLogonEx{}.bytes();
    serve(1, [&](const std::string& request) {
        const int id = requestMessageId(request);
        return searchEntry(id, "netlogon", {blob}) + searchDone(id);
    });
    vexo::ADObjectList list = m_binding->search("(&(NtVer=\\06\\00\\00\\00))", "", kNetlogon, 0, false, false);
    finish();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    vexo::ADObject entry = list->front();
    EXPECT_EQ(std::string(entry["netlogon"]), blob);
    EXPECT_EQ(std::string(entry["_server"]), "pair.test");
    EXPECT_FALSE(entry["netlogon"].m_dirty);
    NetLogonResponse response;
    SiteInfo::decodeNetLogon(entry, response);
    EXPECT_EQ(response.hostName, "dc1.vexolab.test");
    // The request is a base search of "" for netlogon, without the conflict clause.
    ASSERT_EQ(m_requests.size(), 1u);
    EXPECT_NE(m_requests[0].find("netlogon"), std::string::npos);
    EXPECT_EQ(m_requests[0].find("CNF"), std::string::npos);
}

TEST_F(CldapReplyPath, NoLimitMeansWaitingForTheReply)
{
    // Seconds -1: the library gets {-1, 0} (no limit), not a null pointer
    // that would fall back to the API time-out.
    m_binding->setSearchTimeout(-1, 0);
    m_binding->setTimeout(-1, 0);
    serve(2, [&](const std::string& request) {
        const int id = requestMessageId(request);
        return searchEntry(id, "netlogon", {"v"}) + searchDone(id);
    });
    EXPECT_EQ(m_binding->search("(objectClass=*)", "", kNetlogon, 0, false, false)->size(), 1u);
    EXPECT_TRUE(m_binding->fetch("", kNetlogon, "(objectClass=*)", false));
    finish();
}

TEST_F(CldapReplyPath, TrailingGarbageIsNotTheNextReply)
{
    serve(2, [&](const std::string& request) {
        const int id = requestMessageId(request);
        return searchEntry(id, "netlogon", {"v"}) + searchDone(id) + std::string("\x30\x05garbage", 8);
    });
    for (int round = 0; round < 2; ++round) {
        vexo::ADObjectList list = m_binding->search("(objectClass=*)", "", kNetlogon, 0, false, false);
        ASSERT_EQ(list->size(), 1u) << round;
        EXPECT_EQ(std::string(list->front()["netlogon"]), "v");
    }
    finish();
}

TEST_F(CldapReplyPath, EmptyResultAndNoSuchObject)
{
    serve(2, [&](const std::string& request) {
        const int id = requestMessageId(request);
        return searchDone(id, m_requests.size() == 1 ? 0 : 32);
    });
    vexo::ADObjectList list = m_binding->search("(objectClass=*)", "", kNetlogon, 0, false, false);
    EXPECT_TRUE(list->empty());
    try {
        m_binding->search("(objectClass=*)", "DC=gone", kNetlogon, 0, false, false);
        ADD_FAILURE() << "no exception";
    } catch (const LDAPNoSuchObjectException& e) {
        EXPECT_EQ(e.rc(), 32);
        EXPECT_EQ(std::string(e.what()).rfind("ldap search, no such object : ", 0), 0u) << e.what();
    }
    finish();
}

TEST_F(CldapReplyPath, SilenceTimesOutAndAbandons)
{
    m_binding->setSearchTimeout(0, 200000);
    serve(2, [](const std::string&) { return std::string(); });
    try {
        m_binding->search("(objectClass=*)", "", kNetlogon, 0, false, false);
        ADD_FAILURE() << "no exception";
    } catch (const LDAPException& e) {
        EXPECT_EQ(e.rc(), LDAP_TIMEOUT);
        EXPECT_EQ(std::string(e.what()).rfind("time out : ", 0), 0u) << e.what();
    }
    finish();
    ASSERT_EQ(m_requests.size(), 2u);
    // The second datagram is an AbandonRequest ([APPLICATION 16]) for the search.
    const std::string& abandon = m_requests[1];
    const std::size_t idEnd = 2 + 3;
    ASSERT_GT(abandon.size(), idEnd);
    EXPECT_EQ(static_cast<unsigned char>(abandon[idEnd]), 0x50);
    EXPECT_TRUE(isServerUnavailable(nullptr) == false);
}

TEST_F(CldapReplyPath, CutReplyEndsAtTheNetworkTimeOut)
{
    // The sequence announces more bytes than the datagram holds: the read
    // waits for the rest at most the handle's network time-out (1 s).
    m_binding->setSearchTimeout(5, 0);
    serve(1, [](const std::string& request) {
        const int id = requestMessageId(request);
        return searchDone(id).substr(0, 6);
    });
    try {
        m_binding->search("(objectClass=*)", "", kNetlogon, 0, false, false);
        ADD_FAILURE() << "no exception";
    } catch (const LDAPException& e) {
        EXPECT_EQ(e.rc(), LDAP_SERVER_DOWN) << e.what();
        EXPECT_EQ(std::string(e.what()).rfind("search result : ", 0), 0u) << e.what();
        EXPECT_TRUE(isServerUnavailable(&e));
    }
    finish();
    EXPECT_FALSE(m_binding->isConnected());
}

TEST_F(CldapReplyPath, AnnouncedLengthBeyondADatagramIsRefused)
{
    serve(1, [](const std::string&) { return std::string("\x30\x84\x7f\xff\xff\xff\x02\x01\x01", 9); });
    try {
        m_binding->search("(objectClass=*)", "", kNetlogon, 0, false, false);
        ADD_FAILURE() << "no exception";
    } catch (const LDAPException& e) {
        EXPECT_EQ(e.rc(), LDAP_SERVER_DOWN) << e.what();
    }
    finish();
}

TEST_F(CldapReplyPath, FetchReadsOneEntryOrNone)
{
    serve(2, [&](const std::string& request) {
        const int id = requestMessageId(request);
        if (m_requests.size() == 1)
            return searchEntry(id, "defaultNamingContext", {"DC=vexolab,DC=test"}) + searchDone(id);
        return searchDone(id);
    });
    m_binding->setTimeout(2, 0);
    vexo::ADObject root = m_binding->fetch("", nullptr, "(objectClass=*)", false);
    ASSERT_TRUE(root);
    EXPECT_EQ(std::string(root["defaultNamingContext"]), "DC=vexolab,DC=test");
    vexo::ADObject none = m_binding->fetch("", nullptr, "(objectClass=*)", false);
    EXPECT_FALSE(none);
    finish();
}

TEST_F(CldapReplyPath, RangedDescriptionAndExtendedDN)
{
    serve(1, [&](const std::string& request) {
        const int id = requestMessageId(request);
        const std::string attrs =
            ber(0x30, ber(0x04, "member;range=0-1") + ber(0x31, ber(0x04, "<GUID=0102>;<SID=010500>;CN=a,DC=y") +
                                                                     ber(0x04, "<nosemicolon>")))
            + ber(0x30, ber(0x04, "empty") + ber(0x31, ""));
        const std::string entry =
            ber(0x30, berInt(id) + ber(0x64, ber(0x04, "CN=g,DC=y") + ber(0x30, attrs)));
        return entry + searchDone(id);
    });
    vexo::ADObjectList list = m_binding->search("(objectClass=*)", "CN=g,DC=y", nullptr, 0, false, false);
    finish();
    ASSERT_EQ(list->size(), 1u);
    vexo::ADObject entry = list->front();
    ASSERT_TRUE(entry.attributeExists("member", true));
    vexo::ADAttribute& member = entry["member"];
    EXPECT_TRUE(member.m_truncated);
    ASSERT_EQ(member.size(), 2u);
    EXPECT_EQ(member.m_values.front(), "CN=a,DC=y");
    EXPECT_EQ(member.m_values.back(), "<nosemicolon>");
    EXPECT_FALSE(entry.attributeExists("empty", true));
}

}  // namespace
