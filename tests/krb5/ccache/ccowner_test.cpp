// Owner records and hand-over of FILE and MEMORY caches.
#include "krb5/krb5ext/ccowner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "krb5/kerb_wrap.h"
#include "tests/krb5/kcm/kcm_test_env.h"
#include "tests/support/child.h"
#include "tests/support/netenv.h"

namespace {

using vexo::KerberosCCache;
using vexo::KerberosContext;
using vexo::test::CacheConf;
using vexo::test::runInChild;
using vexo::test::ScratchDir;

struct Owner {
    krb5_error_code code = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    std::string message;
};

Owner ownerOf(krb5_context context, const std::string& name)
{
    KerberosCCache cache(context);
    EXPECT_EQ(krb5_cc_resolve(context, name.c_str(), &cache.cache), 0);
    cache.close = true;
    Owner out;
    krb5_cc_owner_info* info = nullptr;
    out.code = krb5_cc_get_owner_info(context, cache.cache, &info);
    if (out.code == 0) {
        EXPECT_EQ(krb5_cc_owner_info_get_ids(info, &out.uid, &out.gid), 0);
        EXPECT_EQ(krb5_cc_owner_info_get_mode(info, &out.mode), 0);
        krb5_cc_owner_info_free(context, info);
    } else {
        EXPECT_EQ(info, nullptr);
        const char* text = krb5_get_error_message(context, out.code);
        out.message = text;
        krb5_free_error_message(context, text);
    }
    return out;
}

TEST(CCacheOwnerRecord, FreshRecordIsNotValid)
{
    krb5_cc_owner_info* info = nullptr;
    ASSERT_EQ(krb5_cc_owner_info_alloc(nullptr, &info), 0);
    uid_t uid;
    mode_t mode;
    EXPECT_EQ(krb5_cc_owner_info_get_ids(info, &uid, nullptr), KRB5_CC_IO);
    EXPECT_EQ(krb5_cc_owner_info_get_mode(info, &mode), KRB5_CC_IO);
    info->valid = 1;
    EXPECT_EQ(krb5_cc_owner_info_get_ids(info, nullptr, nullptr), 0);
    krb5_cc_owner_info_free(nullptr, info);
}

TEST(CCacheOwner, FileCasesTable)
{
    ScratchDir dir("owner");
    std::string file = dir.path() + "/krb5cc_file";
    std::ofstream(file) << "x";
    ::chmod(file.c_str(), 0640);
    std::string sub = dir.path() + "/krb5cc_dir";
    ::mkdir(sub.c_str(), 0700);
    std::string link = dir.path() + "/krb5cc_link";
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    runInChild([&] {
        CacheConf conf("[libdefaults]\n");
        KerberosContext context;
        Owner f = ownerOf(context.get(), "FILE:" + file);
        EXPECT_EQ(f.code, 0);
        EXPECT_EQ(f.uid, ::geteuid());
        EXPECT_EQ(f.mode, static_cast<mode_t>(S_IFREG | 0640));

        Owner d = ownerOf(context.get(), "FILE:" + sub);
        EXPECT_EQ(d.code, 0);
        EXPECT_TRUE(S_ISDIR(d.mode));

        // A link is its own owner with its own mode, never its target's.
        Owner l = ownerOf(context.get(), "FILE:" + link);
        EXPECT_EQ(l.code, 0);
        EXPECT_TRUE(S_ISLNK(l.mode));

        std::string missing = dir.path() + "/krb5cc_missing";
        Owner m = ownerOf(context.get(), "FILE:" + missing);
        EXPECT_EQ(m.code, KRB5_FCC_NOFILE);
        EXPECT_NE(m.message.find("(filename: " + missing + ")"), std::string::npos) << m.message;
    });
}

TEST(CCacheOwner, ChownOfAMissingFileFailsAndCreatesNothing)
{
    ScratchDir dir("owner");
    std::string missing = dir.path() + "/krb5cc_missing";
    runInChild([&] {
        CacheConf conf("[libdefaults]\n");
        KerberosContext context;
        KerberosCCache cache(context.get());
        ASSERT_EQ(krb5_cc_resolve(context.get(), ("FILE:" + missing).c_str(), &cache.cache), 0);
        cache.close = true;
        EXPECT_EQ(krb5_cc_chown(context.get(), cache.cache, ::getuid(), ::getgid()), KRB5_FCC_NOFILE);
        EXPECT_NE(::access(missing.c_str(), F_OK), 0);
    });
}

TEST(CCacheOwner, MemoryCacheIsTheCallersWith0600AndChownDoesNothing)
{
    runInChild([&] {
        CacheConf conf("[libdefaults]\n");
        KerberosContext context;
        Owner o = ownerOf(context.get(), "MEMORY:owner-test");
        EXPECT_EQ(o.code, 0);
        EXPECT_EQ(o.uid, ::geteuid());
        EXPECT_EQ(o.gid, ::getegid());
        EXPECT_EQ(o.mode, 0600u);
        KerberosCCache cache(context.get());
        ASSERT_EQ(krb5_cc_resolve(context.get(), "MEMORY:owner-test", &cache.cache), 0);
        cache.close = true;
        EXPECT_EQ(krb5_cc_chown(context.get(), cache.cache, 4242, 4242), 0);
    });
}

TEST(CCacheOwner, OtherTypesAreNotSupportedAndChownSucceeds)
{
    ScratchDir dir("owner");
    runInChild([&] {
        CacheConf conf("[libdefaults]\n");
        KerberosContext context;
        KerberosCCache cache(context.get());
        ASSERT_EQ(krb5_cc_resolve(context.get(), ("DIR:" + dir.path()).c_str(), &cache.cache), 0);
        cache.close = true;
        krb5_cc_owner_info* info = nullptr;
        EXPECT_EQ(krb5_cc_get_owner_info(context.get(), cache.cache, &info), KRB5_CC_NOSUPP);
        EXPECT_EQ(krb5_cc_chown(context.get(), cache.cache, 1, 1), 0);
    });
}

}  // namespace
