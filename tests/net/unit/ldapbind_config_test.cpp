// What LDAPBinding::connectToServer sets on a new handle, read back from the
// handle (the library connects only at the first request, so nothing is
// sent), and the failures of an operation without a connection.
#include "binding/ldapbind.h"
#include "binding/ldapext/ldapext.h"

#include "tests/net/config_guard.h"

#include <gtest/gtest.h>

#include <lber.h>
#include <ldap.h>

#include <functional>
#include <string>

namespace {

// Puts settings into the configuration, lets LDAPBinding build a handle from them and reads the
// options back through the LDAP library. The settings have to be in place before the binding is
// made and connected. readHandle gathers the options into one struct for the comparisons. Other
// tests cover how the address form decides URL and default port, and how operations fail when no
// handle exists.
struct HandleSettings {
    long networkTimeout = 0;
    long apiTimeout = 0;
    unsigned long saslMaxBuf = 0;
    int version = 0;
    bool referrals = true;
    int defaultPort = 0;
};

HandleSettings readHandle(LDAPBinding& binding)
{
    HandleSettings settings;
    LDAP* ld = binding.handle();
    struct timeval* tv = nullptr;
    // The library hands back a timeval it allocated, or null when no limit is set. The caller owns
    // it and releases it with ldap_memfree.
    EXPECT_EQ(ldap_get_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &tv), LDAP_OPT_SUCCESS);
    if (tv != nullptr) {
        settings.networkTimeout = tv->tv_sec;
        ldap_memfree(tv);
    }
    // Cleared so that a failing second call cannot leave the pointer already released, which would
    // then be read and freed again.
    tv = nullptr;
    EXPECT_EQ(ldap_get_option(ld, LDAP_OPT_TIMEOUT, &tv), LDAP_OPT_SUCCESS);
    if (tv != nullptr) {
        settings.apiTimeout = tv->tv_sec;
        ldap_memfree(tv);
    }
    // The library writes through the pointer, so the variable must have exactly its type; the
    // value is converted afterwards.
    ber_len_t maxBuf = 0;
    EXPECT_EQ(lx::getOption(ld, lx::OPT_SASL_MAXBUF, &maxBuf), LDAP_OPT_SUCCESS);
    settings.saslMaxBuf = maxBuf;
    EXPECT_EQ(ldap_get_option(ld, LDAP_OPT_PROTOCOL_VERSION, &settings.version), LDAP_OPT_SUCCESS);
    int referrals = 0;
    EXPECT_EQ(ldap_get_option(ld, LDAP_OPT_REFERRALS, &referrals), LDAP_OPT_SUCCESS);
    // The struct starts with referrals set to true, so a false seen by the test really came from
    // the handle.
    settings.referrals = referrals != 0;
    settings.defaultPort = binding.ldapDefPort();
    return settings;
}

TEST(LdapBindConfig, ConnectAppliesTheConfiguredSettings)
{
    struct Row {
        const char* timeout;
        const char* socketTimeout;
        const char* maxBuf;
        long wantTimeout;
        long wantSearch;
        long wantSocket;
        unsigned long wantMaxBuf;
    };
    // An empty setting gives the default: 7 seconds, 5 for the socket and 65536 bytes. The search
    // limit is twice the general one, 14 for 7 and 20 for 10. The buffer size follows the C
    // prefixes, so 0x8000 is 32768 and 010 is octal 8.
    const Row rows[] = {
        {"", "", "", 7, 14, 5, 65536},
        {"10", "2", "0x8000", 10, 20, 2, 32768},
        {"", "", "010", 7, 14, 5, 8},
        {"", "", "4096", 7, 14, 5, 4096},
        {"", "", "0x100000005", 7, 14, 5, 5},  // kept to 32 bits
    };
    for (const Row& row : rows) {
        ConfigGuard config;
        config.put("agentrix.ldap.timeout", row.timeout);
        config.put("agentrix.ldap.socket.timeout", row.socketTimeout);
        config.put("agentrix.ldap.sasl.maxbufsize", row.maxBuf);
        LDAPBinding binding;
        // Checked before connecting: both limits are known as soon as the binding exists, so a
        // setting put later would not show here.
        EXPECT_EQ(binding.timeout().tv_sec, row.wantTimeout) << row.timeout;
        EXPECT_EQ(binding.searchTimeout().tv_sec, row.wantSearch) << row.timeout;
        binding.connectToServer("127.0.0.1");
        ASSERT_NE(binding.handle(), nullptr);
        const HandleSettings settings = readHandle(binding);
        EXPECT_EQ(settings.networkTimeout, row.wantSocket) << row.socketTimeout;
        // Both limits of the handle come from the socket timeout. The general timeout stays in the
        // binding and does not reach the handle.
        EXPECT_EQ(settings.apiTimeout, row.wantSocket) << row.socketTimeout;
        EXPECT_EQ(settings.saslMaxBuf, row.wantMaxBuf) << row.maxBuf;
        EXPECT_EQ(settings.version, LDAP_VERSION3);
        EXPECT_FALSE(settings.referrals);
        EXPECT_EQ(settings.defaultPort, 389);
        // True although nothing has been sent yet, so it does not show that a server answered.
        EXPECT_TRUE(binding.isConnected());
    }
}

TEST(LdapBindConfig, SecurityLevelAndDefaultPortOfEachAddressForm)
{
    ConfigGuard config;
    config.put("agentrix.ldap.packet.encrypt", "signonly");
    LDAPBinding binding;
    binding.connectToServer("127.0.0.1");
    // A value that is not a level, so the 3 expected for "signonly" must come from the handle.
    int level = -1;
    ASSERT_EQ(lx::getOption(binding.handle(), lx::OPT_SASL_SSF_LEVEL, &level), LDAP_OPT_SUCCESS);
    EXPECT_EQ(level, 3);

    // host:port chooses where to connect; the default port stays the
    // library's, as the old ldap_init had it.
    binding.connectToServer("127.0.0.1:3268");
    // The same binding is connected again without unBind; it then carries a handle for the new
    // address, as the URL below shows.
    EXPECT_NE(binding.handle(), nullptr);
    EXPECT_EQ(binding.ldapDefPort(), 389);
    char* uri = nullptr;
    ASSERT_EQ(ldap_get_option(binding.handle(), LDAP_OPT_URI, &uri), LDAP_OPT_SUCCESS);
    EXPECT_STREQ(uri, "ldap://127.0.0.1:3268");
    ldap_memfree(uri);

    // A URL goes to the library as it is; its port is the default port.
    binding.connectToServer("ldap://127.0.0.1:3268");
    EXPECT_EQ(binding.ldapDefPort(), 3268);
    binding.unBind();
    EXPECT_EQ(binding.handle(), nullptr);
    EXPECT_FALSE(binding.isConnected());
}

// Calls lx::init directly, where host and port are separate arguments, unlike connectToServer with
// its single address.
TEST(LdapBindConfig, InitKeepsThePortItWasGiven)
{
    struct Row {
        const char* host;
        int port;
        const char* url;
        int defaultPort;
    };
    // Port 0 means 389. The port argument becomes the default port and fills in for hosts that
    // name none, while a port in the host text affects only that host's URL: with 3268, "a.test
    // b.test:1389" yields one URL for each.
    const Row rows[] = {
        {"10.0.0.1", 0, "ldap://10.0.0.1:389", 389},
        {"10.0.0.1", 3268, "ldap://10.0.0.1:3268", 3268},
        {"10.0.0.1:636", 0, "ldap://10.0.0.1:636", 389},
        {"a.test b.test:1389", 3268, "ldap://a.test:3268 ldap://b.test:1389", 3268},
    };
    for (const Row& row : rows) {
        LDAP* ld = lx::init(row.host, row.port);
        ASSERT_NE(ld, nullptr) << row.host;
        char* uri = nullptr;
        ASSERT_EQ(ldap_get_option(ld, LDAP_OPT_URI, &uri), LDAP_OPT_SUCCESS);
        EXPECT_STREQ(uri, row.url) << row.host;
        ldap_memfree(uri);
        int port = 0;
        EXPECT_EQ(lx::getOption(ld, lx::OPT_DEFAULT_PORT, &port), LDAP_OPT_SUCCESS);
        EXPECT_EQ(port, row.defaultPort) << row.host;
        // The handle belongs to the test, which releases it in every round.
        lx::unbind(ld);
    }
}

TEST(LdapBindConfig, OperationsWithoutAConnectionFailAsServerDown)
{
    LDAPBinding binding;
    vexo::ADObject parent("CN=x,DC=ldaplab,DC=test");
    struct Row {
        const char* name;
        std::function<void()> call;
        const char* prefix;
    };
    const Row rows[] = {
        {"simpleBind", [&] { binding.simpleBind("cn=admin", "secret"); }, "simple_bind user:cn=admin : "},
        {"children", [&] { binding.children(parent, nullptr); }, "children of CN=x,DC=ldaplab,DC=test : "},
        {"search", [&] { binding.search("(cn=*)", "dc=x", nullptr, 2, 0, false, true); }, "search : "},
        {"pagedSearch", [&] { binding.pagedSearch(10, "(cn=*)", "dc=x", nullptr, false); }, "search : "},
    };
    // Taken before the calls so that the last check can show that a failed pagedSearch leaves no
    // search counted as active.
    const int before = vexo::PagedObjectListImpl::activeSearches();
    for (const Row& row : rows) {
        try {
            row.call();
            // Reached only if the call returned normally, which would otherwise pass unnoticed.
            ADD_FAILURE() << row.name << ": no exception";
        } catch (const LDAPException& e) {
            EXPECT_EQ(e.rc(), LDAP_SERVER_DOWN) << row.name;
            // rfind with position 0 tests for a prefix. The rest of the message is left open,
            // since only its beginning is laid down here.
            EXPECT_EQ(std::string(e.what()).rfind(row.prefix, 0), 0u) << e.what();
        }
    }
    EXPECT_EQ(vexo::PagedObjectListImpl::activeSearches(), before);
}

}  // namespace
