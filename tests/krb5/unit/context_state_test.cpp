// Per-context state of the extension layer: the GIC callback's data rules,
// copies of contexts, and release when a context is freed.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "krb5/krb5ext/krb5ext.h"
#include "tests/krb5/unit/krb5_test_env.h"
#include "tests/support/child.h"

namespace {

using vexo::test::Krb5Conf;
using vexo::test::runInChild;

// Counts live copies of the GIC data: every copy must be freed exactly once.
std::atomic<int> liveCopies{0};
std::atomic<int> copies{0};
std::atomic<int> frees{0};

krb5_error_code countingCopy(void* source, void** destination)
{
    *destination = new int(*static_cast<int*>(source));
    ++liveCopies;
    ++copies;
    return 0;
}
void countingFree(void* data)
{
    delete static_cast<int*>(data);
    --liveCopies;
    ++frees;
}
krb5_error_code failingCopy(void*, void** destination)
{
    *destination = nullptr;
    return ENOMEM;
}
krb5_error_code gic(krb5_context, krb5_creds*, krb5_principal, void*, void*, void*, void*)
{
    return 0;
}
krb5_error_code otherGic(krb5_context, krb5_creds*, krb5_principal, void*, void*, void*, void*)
{
    return 0;
}
krb5_error_code locator(krb5_context, const krb5_data*, krb5_dc_locator_list*, int, int, const char*, int)
{
    return 0;
}

krb5_context layerContext()
{
    krb5_context context = nullptr;
    EXPECT_EQ(vx_krb5_init_context_profile(nullptr, VX_KRB5_INIT_CONTEXT_EMPTY_PROFILE, &context), 0);
    return context;
}

TEST(GicCallback, ArgumentRules)
{
    runInChild([] {
        int value = 7;
        struct Case {
            const char* what;
            void* data;
            krb5_gic_copy_fn copy;
            krb5_gic_free_fn free;
            krb5_error_code expected;
        } cases[] = {
            {"data without functions", &value, nullptr, nullptr, EINVAL},
            {"data without free", &value, countingCopy, nullptr, EINVAL},
            {"data without copy", &value, nullptr, countingFree, EINVAL},
            {"copy without data", nullptr, countingCopy, nullptr, EINVAL},
            {"free without data", nullptr, nullptr, countingFree, EINVAL},
            {"callback alone", nullptr, nullptr, nullptr, 0},
            {"data with both", &value, countingCopy, countingFree, 0},
            {"failing copy", &value, failingCopy, countingFree, ENOMEM},
        };
        for (const auto& c : cases) {
            krb5_context context = layerContext();
            EXPECT_EQ(krb5_set_gic_callback(context, gic, c.data, c.copy, c.free), c.expected) << c.what;
            krb5_free_context(context);
        }
        EXPECT_EQ(liveCopies.load(), 0);
    });
}

TEST(GicCallback, RefusedCallLeavesEarlierCallbackInPlace)
{
    runInChild([] {
        int value = 1;
        krb5_context context = layerContext();
        ASSERT_EQ(krb5_set_gic_callback(context, gic, &value, countingCopy, countingFree), 0);
        EXPECT_EQ(krb5_set_gic_callback(context, otherGic, &value, countingCopy, nullptr), EINVAL);
        EXPECT_EQ(liveCopies.load(), 1);
        // Replacing releases the first copy before the second is made.
        ASSERT_EQ(krb5_set_gic_callback(context, otherGic, &value, countingCopy, countingFree), 0);
        EXPECT_EQ(copies.load(), 2);
        EXPECT_EQ(frees.load(), 1);
        // A failing copy: the old data released, none held afterwards.
        EXPECT_EQ(krb5_set_gic_callback(context, gic, &value, failingCopy, countingFree), ENOMEM);
        EXPECT_EQ(liveCopies.load(), 0);
        krb5_free_context(context);
        EXPECT_EQ(frees.load(), 2);
    });
}

TEST(GicCallback, CopiesAreIndependentAndFreedOnceInAnyOrder)
{
    runInChild([] {
        int value = 42;
        for (int order = 0; order < 2; ++order) {
            krb5_context source = layerContext();
            ASSERT_EQ(krb5_set_gic_callback(source, gic, &value, countingCopy, countingFree), 0);
            ASSERT_EQ(krb5_set_dc_locator_callback(source, locator), 0);
            krb5_context copy = nullptr;
            ASSERT_EQ(vx_krb5_copy_context(source, &copy), 0);
            EXPECT_EQ(liveCopies.load(), 2);
            krb5_dc_locator_fn found = nullptr;
            EXPECT_EQ(krb5_get_dc_locator_callback(copy, &found), 0);
            EXPECT_EQ(found, &locator);
            if (order == 0) {
                krb5_free_context(source);
                EXPECT_EQ(liveCopies.load(), 1);
                krb5_free_context(copy);
            } else {
                krb5_free_context(copy);
                EXPECT_EQ(liveCopies.load(), 1);
                krb5_free_context(source);
            }
            EXPECT_EQ(liveCopies.load(), 0);
        }
        EXPECT_EQ(copies.load(), frees.load());
    });
}

TEST(GicCallback, ThousandContextsBalance)
{
    runInChild([] {
        int value = 3;
        std::vector<krb5_context> contexts;
        for (int i = 0; i < 1000; ++i) {
            krb5_context context = layerContext();
            ASSERT_EQ(krb5_set_gic_callback(context, gic, &value, countingCopy, countingFree), 0);
            krb5_context copy = nullptr;
            ASSERT_EQ(vx_krb5_copy_context(context, &copy), 0);
            contexts.push_back(context);
            contexts.push_back(copy);
        }
        EXPECT_EQ(liveCopies.load(), 2000);
        // Odd ones first, then the rest.
        for (size_t i = 1; i < contexts.size(); i += 2) {
            krb5_free_context(contexts[i]);
        }
        for (size_t i = 0; i < contexts.size(); i += 2) {
            krb5_free_context(contexts[i]);
        }
        EXPECT_EQ(liveCopies.load(), 0);
        EXPECT_EQ(copies.load(), 2000);
        EXPECT_EQ(frees.load(), 2000);
    });
}

bool failCopies = false;
krb5_error_code switchableCopy(void* source, void** destination)
{
    if (failCopies) {
        *destination = nullptr;
        return ENOMEM;
    }
    return countingCopy(source, destination);
}

TEST(GicCallback, FailingCopyOfContextReturnsTheCodeAndNoContext)
{
    runInChild([] {
        int value = 5;
        krb5_context source = layerContext();
        ASSERT_EQ(krb5_set_gic_callback(source, gic, &value, switchableCopy, countingFree), 0);
        failCopies = true;
        krb5_context copy = reinterpret_cast<krb5_context>(&value);
        EXPECT_EQ(vx_krb5_copy_context(source, &copy), ENOMEM);
        EXPECT_EQ(copy, nullptr);
        EXPECT_EQ(liveCopies.load(), 1);
        krb5_free_context(source);
        EXPECT_EQ(liveCopies.load(), 0);
    });
}

TEST(ContextState, NtstatusExtraDataAndArguments)
{
    runInChild([] {
        krb5_context context = layerContext();
        EXPECT_EQ(krb5_get_last_ntstatus(context), 0u);
        krb5_clear_last_ntstatus(context);
        krb5_data extra{};
        extra.length = 9;
        EXPECT_EQ(krb5_get_extra_data(context, &extra), 0);
        EXPECT_EQ(extra.length, 0u);
        EXPECT_EQ(extra.data, nullptr);
        profile_t profile = nullptr;
        EXPECT_EQ(krb5_get_profile_handle(nullptr, &profile), KRB5_RC_UNKNOWN);
        EXPECT_EQ(krb5_get_profile_handle(context, nullptr), KRB5_RC_UNKNOWN);
        krb5_context copy = nullptr;
        EXPECT_EQ(vx_krb5_copy_context(nullptr, &copy), EINVAL);
        krb5_free_context(context);
    });
}

TEST(ContextState, StockContextGetsStateOnFirstUse)
{
    runInChild([] {
        Krb5Conf conf("[libdefaults]\n default_realm = STOCK.TEST\n");
        int value = 9;
        krb5_context context = nullptr;
        ASSERT_EQ(krb5_init_context(&context), 0);
        ASSERT_EQ(krb5_set_gic_callback(context, gic, &value, countingCopy, countingFree), 0);
        EXPECT_EQ(liveCopies.load(), 1);
        // The stock free reaches the layer through its trace hook.
        krb5_free_context(context);
        EXPECT_EQ(liveCopies.load(), 0);
    });
}

std::vector<std::string> traced;
void recordTrace(krb5_context, const krb5_trace_info* info, void* data)
{
    traced.push_back(info != nullptr ? info->message : std::string("<end:") + static_cast<const char*>(data) + ">");
}

TEST(ContextState, ApplicationTraceCallbackSeesLinesAndItsEnd)
{
    runInChild([] {
        Krb5Conf conf("[libdefaults]\n");
        krb5_context context = layerContext();
        char name[] = "first";
        ASSERT_EQ(vx_krb5_set_trace_callback(context, recordTrace, name), 0);
        // Any traced library call will do: storing into a new cache.
        krb5_ccache cache = nullptr;
        ASSERT_EQ(krb5_cc_resolve(context, "MEMORY:trace", &cache), 0);
        krb5_principal principal = nullptr;
        ASSERT_EQ(krb5_parse_name(context, "user@TRACE.TEST", &principal), 0);
        EXPECT_EQ(krb5_cc_initialize(context, cache, principal), 0);
        krb5_free_principal(context, principal);
        krb5_cc_destroy(context, cache);
        krb5_free_context(context);
        ASSERT_FALSE(traced.empty());
        EXPECT_EQ(traced.back(), "<end:first>");
    });
}

}  // namespace
