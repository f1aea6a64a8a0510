// A KDC that refuses our clock on every request (the KDC double on
// loopback): the one retry on its time fails too, and the context's clock
// is left as it was. An offset that did not stand before still does not,
// so the KDC offset a credential cache records is taken afterwards, as it
// would have been without the request.
#include <gtest/gtest.h>

#include <krb5/krb5.h>

#include <string>

#include "krb5/krb5ext/krb5ext.h"
#include "krb5/mit_private.h"
#include "tests/krb5/unit/krb5_test_env.h"
#include "tests/krb5/unit/scripted_kdc.h"
#include "tests/support/child.h"

namespace vexo::test {
namespace {

constexpr krb5_timestamp kCacheOffset = 3600;

// A cache at path written on a clock kCacheOffset seconds off: its header
// records that offset.
void writeCacheOffAnHour(const std::string& path, const char* principalName)
{
    krb5_context writer = nullptr;
    ASSERT_EQ(krb5_init_context(&writer), 0);
    krb5_principal principal = nullptr;
    ASSERT_EQ(krb5_parse_name(writer, principalName, &principal), 0);
    ASSERT_EQ(krb5_set_time_offsets(writer, kCacheOffset, 0), 0);
    krb5_ccache cache = nullptr;
    ASSERT_EQ(krb5_cc_resolve(writer, path.c_str(), &cache), 0);
    ASSERT_EQ(krb5_cc_initialize(writer, cache, principal), 0);
    krb5_cc_close(writer, cache);
    krb5_free_principal(writer, principal);
    krb5_free_context(writer);
}

TEST(SkewRetry, AFailedRetryLeavesTheContextsClockAsItWas)
{
    runInChild([] {
        KdcAnswer skew;
        skew.errorCode = 37;  // KRB_AP_ERR_SKEW
        skew.etypeInfo = false;
        ScriptedKdc kdc("VEXOLAB.TEST", skew);
        ASSERT_NE(kdc.port(), 0);
        Krb5Conf conf(kdc.conf("VEXOLAB.TEST"));

        krb5_context context = nullptr;
        ASSERT_EQ(krb5_init_context(&context), 0);
        krb5_principal client = nullptr;
        ASSERT_EQ(krb5_parse_name(context, "vx@VEXOLAB.TEST", &client), 0);
        krb5_creds creds{};
        EXPECT_EQ(vx_krb5_get_init_creds_password(context, &creds, client, "secret", nullptr, nullptr, 0, nullptr,
                                                  nullptr),
                  KRB5KRB_AP_ERR_SKEW);
        // The first request and the one retry on the KDC's time.
        EXPECT_GE(kdc.requests(), 2);

        const std::string path = "FILE:" + conf.dir() + "/ccache";
        writeCacheOffAnHour(path, "vx@VEXOLAB.TEST");
        krb5_ccache cache = nullptr;
        ASSERT_EQ(krb5_cc_resolve(context, path.c_str(), &cache), 0);
        krb5_principal owner = nullptr;
        ASSERT_EQ(krb5_cc_get_principal(context, cache, &owner), 0);
        krb5_timestamp offset = 0;
        krb5_int32 usec = 0;
        ASSERT_EQ(krb5_get_time_offsets(context, &offset, &usec), 0);
        EXPECT_EQ(offset, kCacheOffset);

        krb5_free_principal(context, owner);
        krb5_cc_close(context, cache);
        krb5_free_principal(context, client);
        krb5_free_context(context);
    });
}

}  // namespace
}  // namespace vexo::test
