// GSS credentials acquired from two caches on two threads at once: the
// thread's GSS cache name is switched under one lock, so each credential
// is its own cache's, and each thread ends on the library default.
#include "krb5/gsscred.h"

#include <gssapi/gssapi_krb5.h>
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "runtime/thread_count.h"
#include "tests/krb5/kcm/crafted_creds.h"
#include "tests/krb5/unit/gss_thread_cache_name.h"
#include "tests/krb5/unit/krb5_test_env.h"
#include "tests/support/child.h"

namespace {

void writeCache(const std::string& name, const std::string& client)
{
    krb5_context context = nullptr;
    ASSERT_EQ(krb5_init_context(&context), 0);
    vexo::test::CraftedCreds tgt(context, client, "EXAMPLE.TEST", std::time(nullptr) + 36000);
    krb5_ccache cache = nullptr;
    ASSERT_EQ(krb5_cc_resolve(context, name.c_str(), &cache), 0);
    ASSERT_EQ(krb5_cc_initialize(context, cache, tgt.creds.client), 0);
    ASSERT_EQ(krb5_cc_store_cred(context, cache, &tgt.creds), 0);
    krb5_cc_close(context, cache);
    krb5_free_context(context);
}

// The principal of the credential, through the library.
std::string credentialName(gss_cred_id_t cred)
{
    gss_name_t name = GSS_C_NO_NAME;
    OM_uint32 minor = 0;
    if (gss_inquire_cred(&minor, cred, &name, nullptr, nullptr, nullptr) != GSS_S_COMPLETE)
        return "";
    gss_buffer_desc text{0, nullptr};
    gss_display_name(&minor, name, &text, nullptr);
    std::string out(static_cast<const char*>(text.value), text.length);
    gss_release_buffer(&minor, &text);
    gss_release_name(&minor, &name);
    return out;
}

using vexo::test::threadCacheName;

TEST(GssCredentialThreads, EachThreadGetsItsOwnCachesPrincipal)
{
    vexo::test::runInChild([] {
        vexo::test::Krb5Conf conf("[libdefaults]\n default_realm = EXAMPLE.TEST\n");
        ::unsetenv("KRB5CCNAME");
        const std::string defaultName = threadCacheName();
        const std::string names[2] = {"FILE:" + conf.dir() + "/one.cc", "FILE:" + conf.dir() + "/two.cc"};
        const std::string principals[2] = {"alice@EXAMPLE.TEST", "bob@EXAMPLE.TEST"};
        writeCache(names[0], "alice");
        writeCache(names[1], "bob");
        vexo::setThreadCount(true);  // the runtime's locks lock from here on
        int wrong[2] = {0, 0};
        std::string after[2];
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 200; ++i) {
                    vexo::GSSCredential cred;
                    const gss_cred_id_t handle = cred.acquireCred(names[t].c_str());
                    if (handle == GSS_C_NO_CREDENTIAL || cred.principal() != principals[t] ||
                        credentialName(handle) != principals[t])
                        ++wrong[t];
                }
                after[t] = threadCacheName();
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        for (int t = 0; t < 2; ++t) {
            EXPECT_EQ(wrong[t], 0) << principals[t];
            EXPECT_EQ(after[t], defaultName);
        }
    });
}

}  // namespace
