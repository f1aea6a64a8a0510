// KerberosContext over the layer's profile, its clone, trace lines and the
// holders.
#include "krb5/kerb_wrap.h"

#include <gtest/gtest.h>
#include "krb5/krb5ext/krb5ext.h"
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/properties.h"
#include "runtime/ulkexcept.h"
#include "tests/krb5/unit/krb5_test_env.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"

namespace {

using vexo::KerberosContext;
using vexo::Props;
using vexo::test::Krb5Conf;
using vexo::test::RecordCapture;
using vexo::test::runInChild;

std::string libdefault(krb5_context context, const char* name)
{
    profile_t profile = nullptr;
    EXPECT_EQ(krb5_get_profile(context, &profile), 0);
    char* value = nullptr;
    std::string out = "<none>";
    if (profile_get_string(profile, "libdefaults", name, nullptr, nullptr, &value) == 0 && value != nullptr) {
        out = value;
        profile_release_string(value);
    }
    profile_release(profile);
    return out;
}

TEST(KerberosContextProfile, ProductConfigurationTable)
{
    struct Case {
        const char* forceTcp;  // null: absent
        const char* limit;
        const char* weak;
        const char* expectedLimit;
        const char* expectedWeak;
    } cases[] = {
        {nullptr, nullptr, nullptr, "1", "true"},
        {"false", nullptr, nullptr, "1465", "true"},
        {"false", "0", nullptr, "0", "true"},
        {"false", "-7", nullptr, "1", "true"},
        {"false", "99999", nullptr, "32700", "true"},
        {"no", "700", "No", "700", "false"},
        {"true", "700", "maybe", "1", "true"},
    };
    for (const auto& c : cases) {
        runInChild([&] {
            Krb5Conf conf("[libdefaults]\n udp_preference_limit = 5\n allow_weak_crypto = false\n");
            if (c.forceTcp != nullptr) {
                Props().put("krb5.forcetcp", c.forceTcp);
            }
            if (c.limit != nullptr) {
                Props().put("krb5.udp.preference.limit", c.limit);
            }
            if (c.weak != nullptr) {
                Props().put("agentrix.krb5.allow_weak_crypto", c.weak);
            }
            const std::string before = conf.content();
            KerberosContext context;
            EXPECT_EQ(libdefault(context.get(), "udp_preference_limit"), c.expectedLimit);
            EXPECT_EQ(libdefault(context.get(), "allow_weak_crypto"), c.expectedWeak);
            EXPECT_EQ(libdefault(context.get(), "default_tgs_enctypes"),
                      "aes256-cts-hmac-sha1-96 aes128-cts-hmac-sha1-96 arcfour-hmac");
            EXPECT_EQ(conf.content(), before);
        });
    }
}

// The order in which an AS request tries the transports; nobody listens,
// so both attempts fail at once.
std::vector<std::string> transportLines(const char* limit)
{
    std::vector<std::string> lines;
    Krb5Conf conf("[libdefaults]\n dns_lookup_kdc = false\n[realms]\n LIMIT.TEST = {\n  kdc = 127.0.0.1:9\n }\n");
    Props().put("krb5.forcetcp", "false");
    Props().put("krb5.udp.preference.limit", limit);
    RecordCapture capture("krb5.trace");
    KerberosContext context;
    krb5_principal client = nullptr;
    EXPECT_EQ(krb5_parse_name(context.get(), "user@LIMIT.TEST", &client), 0);
    krb5_creds creds;
    std::memset(&creds, 0, sizeof(creds));
    EXPECT_NE(krb5_get_init_creds_password(context.get(), &creds, client, "secret", nullptr, nullptr, 0, nullptr,
                                           nullptr),
              0);
    krb5_free_principal(context.get(), client);
    for (const auto& r : RecordCapture::take()) {
        if (r.find("Initiating TCP connection") != std::string::npos) {
            lines.push_back("TCP");
        } else if (r.find("Sending initial UDP request") != std::string::npos) {
            lines.push_back("UDP");
        }
    }
    return lines;
}

TEST(KerberosContextProfile, UdpPreferenceLimitActs)
{
    runInChild([] {
        auto lines = transportLines("1");
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "TCP");
    });
    runInChild([] {
        auto lines = transportLines("1465");
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "UDP");
    });
}

TEST(KerberosContextTrace, LinesFollowTheLoggingKey)
{
    for (const char* enabled : {"true", "false"}) {
        runInChild([enabled] {
            Props().put("krb5.logging.enabled", enabled);
            auto lines = transportLines("1");
            if (std::string(enabled) == "true") {
                EXPECT_FALSE(lines.empty());
            } else {
                EXPECT_TRUE(lines.empty());
            }
        });
    }
}

TEST(KerberosContextClone, KeepsDefaultRealmAndTraceLines)
{
    runInChild([] {
        Krb5Conf conf("[libdefaults]\n default_realm = CLONE.TEST\n");
        KerberosContext context;
        krb5_context copy = context.clone();
        char* realm = nullptr;
        ASSERT_EQ(krb5_get_default_realm(copy, &realm), 0);
        EXPECT_STREQ(realm, "CLONE.TEST");
        krb5_free_default_realm(copy, realm);
        EXPECT_EQ(libdefault(copy, "udp_preference_limit"), "1");
        krb5_free_context(copy);

        Krb5Conf none("[libdefaults]\n");
        KerberosContext bare;
        copy = bare.clone();
        EXPECT_EQ(krb5_get_default_realm(copy, &realm), KRB5_CONFIG_NODEFREALM);
        krb5_free_context(copy);
    });
}

TEST(KerberosContextBadConfig, MoveAsideMovesOnlyTheMalformedNamedFile)
{
    runInChild([] {
        Krb5Conf conf("[libdefaults\n");
        Props().put("agentrix.krb5.conf.file", conf.path());
        std::ofstream(conf.path() + ".bad") << "older";
        RecordCapture capture("base.kerberos.wrap");
        KerberosContext context(KerberosContext::BadConfig::MoveAside);
        EXPECT_NE(::access(conf.path().c_str(), F_OK), 0);
        std::ifstream bad(conf.path() + ".bad");
        std::string first;
        std::getline(bad, first);
        EXPECT_EQ(first, "[libdefaults");
        EXPECT_EQ(RecordCapture::count("Kerberos config file format error"), 1u);
    });
    runInChild([] {
        Krb5Conf named("[libdefaults]\n default_realm = GOOD.TEST\n");
        Krb5Conf other("[libdefaults\n");
        ::setenv("KRB5_CONFIG", (named.path() + ":" + other.path()).c_str(), 1);
        Props().put("agentrix.krb5.conf.file", named.path());
        const std::string before = named.content();
        KerberosContext context(KerberosContext::BadConfig::MoveAside);
        EXPECT_EQ(named.content(), before);
        EXPECT_NE(::access((named.path() + ".bad").c_str(), F_OK), 0);
        EXPECT_EQ(::access((other.path() + ".bad").c_str(), F_OK), -1);
        char* realm = nullptr;
        EXPECT_EQ(krb5_get_default_realm(context.get(), &realm), KRB5_CONFIG_NODEFREALM);
    });
    runInChild([] {
        Krb5Conf conf("[libdefaults\n");
        const std::string before = conf.content();
        try {
            KerberosContext context;
            ADD_FAILURE() << "no exception";
        } catch (const KerberosException& e) {
            EXPECT_STREQ(e.what(), "init context: Improper format of Kerberos configuration file");
        }
        EXPECT_EQ(conf.content(), before);
    });
}

krb5_creds credsFor(krb5_context context, const char* server)
{
    krb5_creds creds;
    std::memset(&creds, 0, sizeof(creds));
    EXPECT_EQ(krb5_parse_name(context, server, &creds.server), 0);
    return creds;
}

TEST(IsTGT, Cases)
{
    runInChild([] {
        Krb5Conf conf("[libdefaults]\n");
        KerberosContext context;
        struct Case {
            const char* server;
            bool expected;
        } cases[] = {
            {"krbtgt/EXAMPLE.COM@EXAMPLE.COM", true},
            {"krbtgt/OTHER.COM@EXAMPLE.COM", false},
            {"krbtgt/example.com@EXAMPLE.COM", false},
            {"krbtgtx/EXAMPLE.COM@EXAMPLE.COM", false},
            {"krbtg/EXAMPLE.COM@EXAMPLE.COM", false},
            {"krbtgt@EXAMPLE.COM", false},
            {"krbtgt/EXAMPLE.COM/x@EXAMPLE.COM", false},
            {"host/EXAMPLE.COM@EXAMPLE.COM", false},
        };
        for (const auto& c : cases) {
            krb5_creds creds = credsFor(context.get(), c.server);
            EXPECT_EQ(vexo::isTGT(creds), c.expected) << c.server;
            krb5_free_principal(context.get(), creds.server);
        }
    });
}

std::vector<std::string> released;
void recordingRelease(void* memory)
{
    // What the memory held when it was handed back.
    released.emplace_back(static_cast<char*>(memory), 6);
    std::free(memory);
}

TEST(KerberosData, ClearRules)
{
    runInChild([] {
        vexo::KerberosData::setRelease(&recordingRelease);
        char borrowedBytes[] = "borrow";
        {
            vexo::KerberosData data;
            data.data.data = borrowedBytes;
            data.data.length = 6;
            data.borrowed = true;
            data.clear();
            EXPECT_EQ(data.data.data, nullptr);
            EXPECT_EQ(data.data.length, 0u);
        }
        EXPECT_TRUE(released.empty());
        EXPECT_STREQ(borrowedBytes, "borrow");
        {
            vexo::KerberosData data;
            data.data.data = static_cast<char*>(std::malloc(6));
            std::memcpy(data.data.data, "secret", 6);
            data.data.length = 6;
            data.secret = true;
            data.clear();
            data.clear();
        }
        ASSERT_EQ(released.size(), 1u);
        EXPECT_EQ(released[0], std::string(6, '\0'));
        {
            vexo::KerberosData data;
            data.data.data = static_cast<char*>(std::malloc(6));
            std::memcpy(data.data.data, "public", 6);
            data.data.length = 6;
        }
        ASSERT_EQ(released.size(), 2u);
        EXPECT_EQ(released[1], "public");
        vexo::KerberosData::setRelease(nullptr);
    });
}

TEST(KerberosKeyblock, EmptySaltIsNoSalt)
{
    runInChild([] {
        Krb5Conf conf("[libdefaults]\n");
        KerberosContext context;
        krb5_data empty{};
        vexo::KerberosKeyblock derived(context.get(), ENCTYPE_AES256_CTS_HMAC_SHA1_96, std::string("pass\0word", 9),
                                       &empty);
        krb5_data password{};
        password.data = const_cast<char*>("pass\0word");
        password.length = 9;
        krb5_keyblock stock;
        ASSERT_EQ(krb5_c_string_to_key(context.get(), ENCTYPE_AES256_CTS_HMAC_SHA1_96, &password, nullptr, &stock), 0);
        ASSERT_EQ(derived.key.length, stock.length);
        EXPECT_EQ(std::memcmp(derived.key.contents, stock.contents, stock.length), 0);
        krb5_free_keyblock_contents(context.get(), &stock);
        try {
            vexo::KerberosKeyblock bad(context.get(), 9999, "x", nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const KerberosException& e) {
            EXPECT_EQ(std::string(e.what()).rfind("initializing keyblock: ", 0), 0u) << e.what();
        }
    });
}

}  // namespace
