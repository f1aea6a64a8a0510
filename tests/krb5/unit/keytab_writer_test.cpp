// Writing keys into a keytab: entries checked against keys that ktutil
// derives from the same password and salt, duplicates, the encryption types
// per SPN and the number of key versions kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "krb5/kerb_wrap.h"
#include "krb5/krb5keytab.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "runtime/ulkexcept.h"
#include "tests/krb5/unit/keytab_fixture.h"
#include "tests/krb5/unit/krb5_test_env.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"
#include "tests/support/run_tool.h"

namespace {

using vexo::KerberosContext;
using vexo::KerberosKeytab;
using vexo::KeytabKeys;
using vexo::test::Krb5Conf;
using vexo::test::RecordCapture;
using vexo::test::runInChild;

using vexo::test::CLOSED_KDC_CONF;
const char PASSWORD[] = "Wr1te-Keys!";
const char SALT[] = "VEXOLAB.TESThosth1.vexolab.test";

krb5_data data(const char* s)
{
    krb5_data d{};
    d.data = const_cast<char*>(s);
    d.length = static_cast<unsigned int>(std::string(s).size());
    return d;
}

// ktutil's keys for the same password and salt, in the same order.
void ktutilKeytab(const std::string& path, const char* principal, int kvno, const std::vector<const char*>& types)
{
    std::string script;
    for (const char* t : types) {
        script += std::string("addent -password -p ") + principal + " -k " + std::to_string(kvno) + " -e " + t +
                  " -s " + SALT + "\n" + PASSWORD + "\n";
    }
    script += "wkt " + path + "\nq\n";
    // Fed while it answers: a ktutil gone early is a status, not a SIGPIPE.
    const vexo::test::ToolResult run = vexo::test::runTool({"ktutil"}, script);
    ASSERT_EQ(run.exitCode, 0) << run.output;
}

TEST(KeytabWriter, EntriesCarryTheKeysOfPasswordAndSaltOnce)
{
    runInChild([] {
        Krb5Conf conf(CLOSED_KDC_CONF);
        KerberosContext ctx;
        const std::string path = conf.dir() + "/kt";
        const std::string reference = conf.dir() + "/reference";
        ktutilKeytab(reference, "host/h1@VEXOLAB.TEST", 4, {"aes256-cts", "arcfour-hmac"});
        const krb5_data password = data(PASSWORD);
        const krb5_data salt = data(SALT);
        RecordCapture capture("base.kerberos.keytab");
        {
            KerberosKeytab kt(ctx.get(), "WRFILE:" + path);
            krb5_keytab_entry entry{};
            EXPECT_TRUE(vexo::writeKeytabEntry(ctx.get(), "host/h1@VEXOLAB.TEST", 18, entry, kt, 4, &password, &salt,
                                               nullptr));
            EXPECT_TRUE(vexo::writeKeytabEntry(ctx.get(), "host/h1@VEXOLAB.TEST", 23, entry, kt, 4, &password, &salt,
                                               nullptr));
            // The same keys again, the principal in another case: nothing new.
            EXPECT_FALSE(vexo::writeKeytabEntry(ctx.get(), "HOST/H1@vexolab.test", 18, entry, kt, 4, &password,
                                                &salt, nullptr));
            EXPECT_EQ(entry.principal, nullptr);
        }
        EXPECT_EQ(RecordCapture::count("skipping duplicate keytab entry HOST/H1@vexolab.test enctype:18"), 1u);
        EXPECT_EQ(RecordCapture::count("writing keytab entry host/h1@VEXOLAB.TEST enctype:23"), 1u);
        const std::string listing = vexo::test::klistListing(path, "-k -e -K");
        EXPECT_EQ(listing, vexo::test::klistListing(reference, "-k -e -K"));
        EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 4) << listing;  // two headings, two keys
    });
}

TEST(KeytabWriter, KeysFromAMapAndTheirFailures)
{
    runInChild([] {
        Krb5Conf conf(CLOSED_KDC_CONF);
        KerberosContext ctx;
        const std::string path = conf.dir() + "/kt";
        const KeytabKeys keys{{18, std::string(32, '\x41')}};
        {
            KerberosKeytab kt(ctx.get(), "WRFILE:" + path);
            krb5_keytab_entry entry{};
            EXPECT_TRUE(vexo::writeKeytabEntry(ctx.get(), "h1$@VEXOLAB.TEST", 18, entry, kt, 7, nullptr, nullptr, &keys));
            try {
                vexo::writeKeytabEntry(ctx.get(), "h1$@VEXOLAB.TEST", 17, entry, kt, 7, nullptr, nullptr, &keys);
                ADD_FAILURE() << "no exception";
            } catch (const KerberosException& e) {
                EXPECT_EQ(e.rc(), static_cast<int>(KRB5_PROG_ETYPE_NOSUPP));
                EXPECT_EQ(std::string(e.what()), "Enctype 17 not found in keytab");
            }
            try {
                vexo::writeKeytabEntry(ctx.get(), "a@B@C", 18, entry, kt, 7, nullptr, nullptr, &keys);
                ADD_FAILURE() << "no exception";
            } catch (const KerberosException& e) {
                EXPECT_EQ(std::string(e.what()).rfind("parsing principal name: ", 0), 0u) << e.what();
            }
            kt.commit();
        }
        const std::string listing = vexo::test::klistListing(path, "-k -e -K");
        std::string hex;
        for (int i = 0; i < 32; ++i) {
            hex += "41";
        }
        EXPECT_NE(listing.find("   7 h1$@VEXOLAB.TEST (aes256-cts-hmac-sha1-96)  (0x" + hex + ")"), std::string::npos)
            << listing;
        EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 3);
    });
}

TEST(KeytabWriter, EncryptionTypesPerSpn)
{
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> settings;
        const char* spn;
        bool desOnly;
        std::vector<int> expected;
    } cases[] = {
        {"the product default", {}, "host/h1@VEXOLAB.TEST", false, {18, 17, 23}},
        {"the service class", {{"agentrix.krb5.tkt.encryption.types.nfs", "aes256-cts"}}, "nfs/h1@VEXOLAB.TEST",
         false, {18}},
        {"the SPN over its class",
         {{"agentrix.krb5.tkt.encryption.types.nfs", "aes256-cts"},
          {"agentrix.krb5.tkt.encryption.types.nfs/h1", "aes128-cts"}},
         "nfs/h1@VEXOLAB.TEST", false, {17}},
        {"another class keeps the product list",
         {{"agentrix.krb5.tkt.encryption.types.nfs", "aes256-cts"},
          {"agentrix.krb5.tkt.encryption.types", "arcfour-hmac-md5 aes128-cts aes128-cts"}},
         "host/h1", false, {23, 17}},
        {"an empty SPN", {{"agentrix.krb5.tkt.encryption.types", "aes128-cts"}}, "", false, {17}},
        // The library has no single DES: a DES-only account gets no type.
        {"DES only", {{"agentrix.krb5.tkt.encryption.types.host", "aes256-cts"}}, "host/h1", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        runInChild([&] {
            for (const auto& [key, value] : c.settings) {
                vexo::Props().put(key, value);
            }
            std::vector<int> types{99};
            vexo::GetSpnEncTypes(vexo::Props(), "agentrix", c.spn, c.desOnly, types);
            EXPECT_EQ(types, c.expected);
        });
    }
    std::vector<int> all;
    vexo::GetAllKeytabEncTypes(all);
    EXPECT_EQ(all, (std::vector<int>{1, 3, 23, 17, 18}));
}

TEST(KeytabWriter, KeyVersionsKept)
{
    struct Case {
        const char* value;  // null: unset
        int expected;
        bool warn;
    } cases[] = {
        {nullptr, 3, false}, {"", 3, false}, {"0", 3, false}, {"-2", 3, false}, {"x", 3, false},
        {"1", 1, false},     {"5", 5, false}, {"10", 10, false}, {"25", 10, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        runInChild([&] {
            if (c.value != nullptr) {
                vexo::Props().put("agentrix.krb5.keytab.entries", c.value);
            }
            RecordCapture capture("base.kerberos.keytab", vexo::Logger::WARN);
            EXPECT_EQ(vexo::numEntriesToKeep(), c.expected);
            EXPECT_EQ(RecordCapture::count("agentrix.krb5.keytab.entries of 25 exceeded the maximum number of "
                                           "allowed keytab entries.  Using 10"),
                      c.warn ? 1u : 0u);
        });
    }
}

}  // namespace
