// The layer's profile: an overlay over the files that never reaches them,
// the empty-profile flag, copies, and the TGS-types entry.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cerrno>
#include <string>

#include "krb5/krb5ext/krb5ext.h"
#include "tests/krb5/unit/krb5_test_env.h"
#include "tests/support/child.h"

namespace {

using vexo::test::Krb5Conf;
using vexo::test::runInChild;

std::string sha256(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), length);
}

std::string readString(profile_t profile, const char* section, const char* name)
{
    char* value = nullptr;
    if (profile_get_string(profile, section, name, nullptr, nullptr, &value) != 0 || value == nullptr) {
        return "<none>";
    }
    std::string out = value;
    profile_release_string(value);
    return out;
}

std::string contextString(krb5_context context, const char* section, const char* name)
{
    profile_t profile = nullptr;
    EXPECT_EQ(krb5_get_profile(context, &profile), 0);
    std::string out = readString(profile, section, name);
    profile_release(profile);
    return out;
}

const char FILE_REALM_CONF[] =
    "[libdefaults]\n"
    " default_realm = FILE.TEST\n"
    " udp_preference_limit = 1465\n"
    " ticket_lifetime = 10h\n"
    "[realms]\n"
    " FILE.TEST = {\n  kdc = 127.0.0.1:8888\n }\n";

TEST(LayerProfile, OverlayWriteNeverReachesTheFile)
{
    runInChild([] {
        Krb5Conf conf(FILE_REALM_CONF);
        const std::string before = sha256(conf.content());
        krb5_context context = nullptr;
        ASSERT_EQ(vx_krb5_init_context_profile(nullptr, 0, &context), 0);
        profile_t profile = nullptr;
        ASSERT_EQ(krb5_get_profile_handle(context, &profile), 0);
        ASSERT_EQ(profile_set_integer(profile, "libdefaults", "udp_preference_limit", nullptr, 1, 0), 0);
        ASSERT_EQ(profile_set_boolean(profile, "libdefaults", "new_flag", nullptr, 0, 0), 0);
        EXPECT_EQ(profile_flush(profile), 0);
        EXPECT_EQ(contextString(context, "libdefaults", "udp_preference_limit"), "1");
        EXPECT_EQ(contextString(context, "libdefaults", "new_flag"), "false");
        // Untouched entries still come from the file.
        EXPECT_EQ(contextString(context, "libdefaults", "ticket_lifetime"), "10h");
        char* realm = nullptr;
        ASSERT_EQ(krb5_get_default_realm(context, &realm), 0);
        EXPECT_STREQ(realm, "FILE.TEST");
        krb5_free_default_realm(context, realm);
        krb5_free_context(context);
        EXPECT_EQ(sha256(conf.content()), before);
    });
}

TEST(LayerProfile, DefaultsApplyOnlyWhereFilesAreSilent)
{
    runInChild([] {
        Krb5Conf conf(FILE_REALM_CONF);
        krb5_context context = nullptr;
        ASSERT_EQ(vx_krb5_init_context_profile(nullptr, 0, &context), 0);
        EXPECT_EQ(contextString(context, "libdefaults", "kcm_socket"), "/var/run/.vorantis-kcm-socket");
        krb5_free_context(context);

        Krb5Conf own("[libdefaults]\n kcm_socket = /run/other\n");
        ASSERT_EQ(vx_krb5_init_context_profile(nullptr, 0, &context), 0);
        EXPECT_EQ(contextString(context, "libdefaults", "kcm_socket"), "/run/other");
        krb5_free_context(context);
    });
}

TEST(LayerProfile, IterationShowsOverlayOverFile)
{
    runInChild([] {
        Krb5Conf conf(FILE_REALM_CONF);
        krb5_context context = nullptr;
        ASSERT_EQ(vx_krb5_init_context_profile(nullptr, 0, &context), 0);
        profile_t own = nullptr;
        ASSERT_EQ(krb5_get_profile_handle(context, &own), 0);
        ASSERT_EQ(profile_set_string(own, "libdefaults", "udp_preference_limit", nullptr, "7", 0), 0);
        ASSERT_EQ(profile_set_string(own, "realms", "OVER.TEST", "kdc", "127.0.0.9", 0), 0);
        profile_t profile = nullptr;
        ASSERT_EQ(krb5_get_profile(context, &profile), 0);
        const char* libdefaults[] = {"libdefaults", nullptr};
        void* iter = nullptr;
        ASSERT_EQ(profile_iterator_create(profile, libdefaults, PROFILE_ITER_LIST_SECTION, &iter), 0);
        std::string seen;
        char* name = nullptr;
        char* value = nullptr;
        while (profile_iterator(&iter, &name, &value) == 0 && name != nullptr) {
            seen += std::string(name) + "=" + (value != nullptr ? value : "{}") + ";";
            profile_release_string(name);
            profile_release_string(value);
        }
        profile_iterator_free(&iter);
        EXPECT_EQ(seen,
                  "default_realm=FILE.TEST;ticket_lifetime=10h;udp_preference_limit=7;"
                  "kcm_socket=/var/run/.vorantis-kcm-socket;");
        // The realm list holds the file's realm and the overlay's.
        char** realms = nullptr;
        const char* realmsSection[] = {"realms", nullptr};
        ASSERT_EQ(profile_get_subsection_names(profile, realmsSection, &realms), 0);
        std::string names;
        for (char** r = realms; *r != nullptr; ++r) {
            names += std::string(*r) + ";";
        }
        profile_free_list(realms);
        EXPECT_EQ(names, "FILE.TEST;OVER.TEST;");
        profile_release(profile);
        krb5_free_context(context);
    });
}

TEST(LayerProfile, StockProfileRefusesInMemoryWrites)
{
    runInChild([] {
        Krb5Conf conf(FILE_REALM_CONF);
        const std::string before = conf.content();
        profile_t profile = nullptr;
        ASSERT_EQ(profile_init_path(conf.path().c_str(), &profile), 0);
        EXPECT_EQ(profile_set_integer(profile, "libdefaults", "udp_preference_limit", nullptr, 1, 0), EINVAL);
        EXPECT_EQ(readString(profile, "libdefaults", "udp_preference_limit"), "1465");
        profile_release(profile);
        EXPECT_EQ(conf.content(), before);
        EXPECT_EQ(profile_set_string(nullptr, "libdefaults", "x", nullptr, "y", 0), PROF_NO_PROFILE);
    });
}

TEST(LayerProfile, PersistentWriteReachesTheFileAtFlush)
{
    runInChild([] {
        Krb5Conf conf(FILE_REALM_CONF);
        krb5_context context = nullptr;
        ASSERT_EQ(vx_krb5_init_context_profile(nullptr, 0, &context), 0);
        profile_t profile = nullptr;
        ASSERT_EQ(krb5_get_profile_handle(context, &profile), 0);
        ASSERT_EQ(profile_set_string(profile, "libdefaults", "ticket_lifetime", nullptr, "5h", 1), 0);
        EXPECT_EQ(readString(profile, "libdefaults", "ticket_lifetime"), "5h");
        EXPECT_EQ(conf.content().find("5h"), std::string::npos);
        ASSERT_EQ(profile_flush(profile), 0);
        EXPECT_NE(conf.content().find("ticket_lifetime = 5h"), std::string::npos) << conf.content();
        krb5_free_context(context);
    });
}

TEST(LayerProfile, EmptyProfileFlagReadsNoFile)
{
    runInChild([] {
        Krb5Conf conf(FILE_REALM_CONF);
        krb5_context context = nullptr;
        ASSERT_EQ(vx_krb5_init_context_profile(nullptr, VX_KRB5_INIT_CONTEXT_EMPTY_PROFILE, &context), 0);
        char* realm = nullptr;
        EXPECT_EQ(krb5_get_default_realm(context, &realm), KRB5_CONFIG_NODEFREALM);
        krb5_context copy = nullptr;
        ASSERT_EQ(vx_krb5_copy_context(context, &copy), 0);
        EXPECT_EQ(contextString(copy, "libdefaults", "ticket_lifetime"), "<none>");
        EXPECT_EQ(krb5_get_default_realm(copy, &realm), KRB5_CONFIG_NODEFREALM);
        krb5_free_context(copy);
        krb5_free_context(context);
    });
}

TEST(LayerProfile, CopyHasItsOwnOverlay)
{
    runInChild([] {
        Krb5Conf conf(FILE_REALM_CONF);
        krb5_context context = nullptr;
        ASSERT_EQ(vx_krb5_init_context_profile(nullptr, 0, &context), 0);
        profile_t profile = nullptr;
        ASSERT_EQ(krb5_get_profile_handle(context, &profile), 0);
        ASSERT_EQ(profile_set_string(profile, "libdefaults", "ticket_lifetime", nullptr, "2h", 0), 0);
        krb5_context copy = nullptr;
        ASSERT_EQ(vx_krb5_copy_context(context, &copy), 0);
        EXPECT_EQ(contextString(copy, "libdefaults", "ticket_lifetime"), "2h");
        profile_t copyProfile = nullptr;
        ASSERT_EQ(krb5_get_profile_handle(copy, &copyProfile), 0);
        EXPECT_NE(copyProfile, profile);
        ASSERT_EQ(profile_set_string(copyProfile, "libdefaults", "ticket_lifetime", nullptr, "3h", 0), 0);
        EXPECT_EQ(contextString(copy, "libdefaults", "ticket_lifetime"), "3h");
        EXPECT_EQ(contextString(context, "libdefaults", "ticket_lifetime"), "2h");
        // The source goes first; the copy's data lives on.
        krb5_free_context(context);
        EXPECT_EQ(contextString(copy, "libdefaults", "ticket_lifetime"), "3h");
        krb5_free_context(copy);
    });
}

TEST(LayerProfile, ContextFlagWritesTgsTypes)
{
    runInChild([] {
        Krb5Conf conf(FILE_REALM_CONF);
        krb5_context context = nullptr;
        ASSERT_EQ(vx_krb5_init_context_profile(nullptr, 0, &context), 0);
        krb5_enctype types[] = {ENCTYPE_AES256_CTS_HMAC_SHA1_96, ENCTYPE_AES128_CTS_HMAC_SHA1_96, 0};
        ASSERT_EQ(krb5_set_default_tgs_enctypes(context, types), 0);
        ASSERT_EQ(krb5_set_context_flag(context, 1), 0);
        EXPECT_EQ(contextString(context, "libdefaults", "default_tgs_enctypes"),
                  "aes256-cts-hmac-sha1-96 aes128-cts-hmac-sha1-96");
        ASSERT_EQ(krb5_set_context_flag(context, 0), 0);
        EXPECT_EQ(contextString(context, "libdefaults", "default_tgs_enctypes"), "<none>");
        krb5_free_context(context);
    });
}

TEST(LayerProfile, SyntaxErrorsMapAsStockDoes)
{
    runInChild([] {
        Krb5Conf conf("[libdefaults\n default_realm = X\n");
        krb5_context context = nullptr;
        EXPECT_EQ(vx_krb5_init_context_profile(nullptr, 0, &context), KRB5_CONFIG_BADFORMAT);
        EXPECT_EQ(context, nullptr);
        Krb5Conf include("include /nonexistent/krb5.conf\n");
        EXPECT_EQ(vx_krb5_init_context_profile(nullptr, 0, &context), PROF_FAIL_INCLUDE_FILE);
        Krb5Conf missing("");
        ::setenv("KRB5_CONFIG", (missing.dir() + "/none.conf").c_str(), 1);
        ASSERT_EQ(vx_krb5_init_context_profile(nullptr, 0, &context), 0);
        krb5_free_context(context);
    });
}

}  // namespace
