// Keytabs of infinite-renewal users in the sandbox's /var/tolvenor: the
// directory put right, the file's owner and mode, key versions, invalid
// users, and the clean-up of users who left the lists. No KDC answers (a
// closed loopback port), so keys use the user's default salt.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "krb5/kerb_wrap.h"
#include "krb5/krb5keytab.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/ulkexcept.h"
#include "tests/objecthelper/support/cached_users.h"
#include "tests/krb5/unit/keytab_fixture.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::RecordCapture;
using vexo::test::Sandbox;
using vexo::test::CachedUsers;

const char DIR[] = "/var/tolvenor/renewal/";
const char PASSWORD[] = "Renew-0nly!";

CachedUsers::Attributes user(const char* name, const char* uid, const char* gid)
{
    return {{"sAMAccountName", name},
            {"_dn", std::string("CN=") + name + ",CN=Users,DC=vexolab,DC=test"},
            {"_Uid", uid},
            {"_Gid", gid},
            {"_UnixName", name}};
}

Sandbox sandbox(const std::string& configuration = "")
{
    Sandbox sb;
    sb.seed("/etc/krb5.conf", vexo::test::CLOSED_KDC_CONF)
        .seed("/etc/tolvenor/tolvenor.conf", configuration)
        .seed("/var/tolvenor/kset.host", "h1.vexolab.test\n");
    return sb;
}

void useSandboxFiles()
{
    ::setenv("KRB5_CONFIG", "/etc/krb5.conf", 1);
    vexo::Props(false, true);
}

mode_t statMode(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

TEST(RenewalKeytabSandbox, DirectoryPutRightAndTheUsersFile)
{
    struct Case {
        const char* what;
        mode_t mode;
        gid_t gid;
        const char* expectedLine;
    } cases[] = {
        {"mode 0755", 0755, 0,
         "The directory (/var/tolvenor/renewal/) mode (040755) is incorrect, changing the directory mode to 0600"},
        {"group 5", 0600, 5,
         "The directory (/var/tolvenor/renewal/) ownership (uid=0, gid=5) is incorrect, changing the directory "
         "ownership to root"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sandbox().seedDir(DIR, c.mode, 0, c.gid).run([&] {
            useSandboxFiles();
            CachedUsers users;
            users.add(user("user1", "1001", "1002"));
            vexo::KerberosContext ctx;
            RecordCapture capture("base.kerberos.keytab", vexo::Logger::INFO);
            vexo::WriteInfiniteRenewalUserKeytab(ctx.get(), "user1", PASSWORD);
            EXPECT_EQ(RecordCapture::count(c.expectedLine), 1u);
            struct stat st {};
            ASSERT_EQ(::stat(DIR, &st), 0);
            EXPECT_EQ(st.st_mode, S_IFDIR | 0600u);
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_gid, 0u);
            const std::string keytab = std::string(DIR) + "keytab_1001";
            ASSERT_EQ(::stat(keytab.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode, S_IFREG | 0600u);
            EXPECT_EQ(st.st_uid, 1001u);
            EXPECT_EQ(st.st_gid, 1002u);
            const std::string listing = vexo::test::klistListing(keytab, "-k -e");
            for (const char* type : {"aes256-cts-hmac-sha1-96", "aes128-cts-hmac-sha1-96", "DEPRECATED:arcfour-hmac"}) {
                EXPECT_NE(listing.find(std::string("   2 user1@VEXOLAB.TEST (") + type + ")"), std::string::npos)
                    << listing;
            }
            // Again: nothing added, one key version.
            const std::string keys = vexo::test::klistListing(keytab, "-k -e -K");
            vexo::WriteInfiniteRenewalUserKeytab(ctx.get(), "user1", PASSWORD);
            EXPECT_EQ(vexo::test::klistListing(keytab, "-k -e -K"), keys);
        });
    }
    // No directory yet: made as root's, 0600.
    sandbox().run([] {
        useSandboxFiles();
        CachedUsers users;
        users.add(user("user1", "1001", "1002"));
        vexo::KerberosContext ctx;
        vexo::WriteInfiniteRenewalUserKeytab(ctx.get(), "user1", PASSWORD);
        EXPECT_EQ(statMode(DIR), S_IFDIR | 0600u);
    });
}

TEST(RenewalKeytabSandbox, KeyVersions)
{
    struct Case {
        const char* configuration;
        const char* kvnoAttribute;  // null: absent
        const char* expected;
    } cases[] = {
        {"krb5.generate.kvno: no\n", nullptr, "   1 user1@VEXOLAB.TEST"},
        {"", nullptr, "   2 user1@VEXOLAB.TEST"},
        {"krb5.generate.kvno: maybe\n", nullptr, "   2 user1@VEXOLAB.TEST"},
        {"krb5.generate.kvno: no\n", "7", "   7 user1@VEXOLAB.TEST"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configuration);
        sandbox(c.configuration).run([&] {
            useSandboxFiles();
            CachedUsers users;
            auto attributes = user("user1", "1001", "1002");
            if (c.kvnoAttribute != nullptr) {
                attributes.emplace_back("msDS-KeyVersionNumber", c.kvnoAttribute);
            }
            users.add(attributes);
            vexo::KerberosContext ctx;
            vexo::WriteInfiniteRenewalUserKeytab(ctx.get(), "user1", PASSWORD);
            const std::string listing = vexo::test::klistListing(std::string(DIR) + "keytab_1001", "-k");
            EXPECT_NE(listing.find(c.expected), std::string::npos) << listing;
        });
    }
}

TEST(RenewalKeytabSandbox, UsersThatAreNoUnixUsers)
{
    sandbox().run([] {
        useSandboxFiles();
        CachedUsers users;
        users.addNegativeName("gone");
        users.add({{"_UnixName", "nogid"}, {"sAMAccountName", "nogid"}, {"_Uid", "1005"}});
        vexo::KerberosContext ctx;
        for (const char* name : {"unknown", "gone", "nogid"}) {
            SCOPED_TRACE(name);
            try {
                vexo::WriteInfiniteRenewalUserKeytab(ctx.get(), name, PASSWORD);
                ADD_FAILURE() << "no exception";
            } catch (const BaseException& e) {
                EXPECT_EQ(e.rc(), 1001);
                EXPECT_EQ(std::string(e.what()), std::string("Invalid unix user ") + name);
            }
        }
        EXPECT_EQ(vexo::test::dirEntryCount(DIR), 0u);
    });
}

TEST(RenewalKeytabSandbox, CleanUpKeepsOnlyListedAndUnknownUsers)
{
    sandbox("krb5.cache.infinite.renewal.batch.users: USER3\n")
        .seedDir(DIR, 0600)
        .seed(std::string(DIR) + "keytab_1001", "x", 0600)
        .seed(std::string(DIR) + "keytab_1003", "x", 0600)
        .seed(std::string(DIR) + "keytab_1004", "x", 0600)
        .seed(std::string(DIR) + "keytab_1009", "x", 0600)
        .seed(std::string(DIR) + "keytab_", "x", 0600)
        .seed(std::string(DIR) + "keytab_12x", "x", 0600)
        .seed(std::string(DIR) + "keytab_x", "x", 0600)
        .seed(std::string(DIR) + "keytab_123456789012345678901234567890", "x", 0600)
        .seed(std::string(DIR) + "krb5cc_1001", "x", 0600)
        .run([] {
            useSandboxFiles();
            CachedUsers users;
            users.add(user("user1", "1001", "1001"));
            users.add(user("user3", "1003", "1003"));
            users.addNegativeUid(1004);
            RecordCapture capture("base.kerberos.keytab");
            vexo::CleanUnusedInfiniteRenewalUserKeytab();
            const std::string d = DIR;
            EXPECT_FALSE(::access((d + "keytab_1001").c_str(), F_OK) == 0);
            EXPECT_EQ(RecordCapture::count("Removing keytab file '" + d + "keytab_1001' for user 'user1'"), 1u);
            for (const char* kept : {"keytab_1003", "keytab_1004", "keytab_1009", "keytab_", "keytab_12x", "keytab_x",
                                     "keytab_123456789012345678901234567890", "krb5cc_1001"}) {
                EXPECT_EQ(::access((d + kept).c_str(), F_OK), 0) << kept;
            }
            for (const char* invalid : {"keytab_", "keytab_12x", "keytab_x", "keytab_123456789012345678901234567890"}) {
                EXPECT_EQ(RecordCapture::count(std::string("The keytab name ") + invalid +
                                               " is invalid, which should be keytab_<uid>"),
                          1u)
                    << invalid;
            }
            EXPECT_EQ(RecordCapture::count("The user (uid=1004) is not unix user.  Skipping this keytab file"), 1u);
            EXPECT_EQ(RecordCapture::count("The user (uid=1009) is not unix user.  Skipping this keytab file"), 1u);
            EXPECT_EQ(RecordCapture::matching("krb5cc_1001").size(), 0u);
        });
    // No directory: a DEBUG line and nothing else.
    sandbox().run([] {
        useSandboxFiles();
        RecordCapture capture("base.kerberos.keytab");
        vexo::CleanUnusedInfiniteRenewalUserKeytab();
        EXPECT_EQ(RecordCapture::count("can't find /var/tolvenor/renewal/ directory"), 1u);
    });
}

}  // namespace
