// The sweep's mode setting: "off" stops at once, "none" and unknown values
// disable the sweep, an unknown value warns once per process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krb5/krb5cache.h"
#include "runtime/properties.h"
#include "tests/krb5/kcm/kcm_test_env.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"
#include "tests/support/netenv.h"

namespace {

using vexo::Props;
using vexo::test::RecordCapture;

const char WARNING[] = "invalid krb5.cache.clean option: %s, legal options none, kiv, or all. Krb5 creds cleaning "
                       "disabled.";

std::string warningFor(const std::string& value)
{
    std::string text = WARNING;
    return text.replace(text.find("%s"), 2, value);
}

TEST(CCacheSweepModes, ValuesThatStopTheSweep)
{
    struct Case {
        const char* value;
        int calls;
        const char* modeLine;  // null: none
        int warnings;
    } cases[] = {
        {"OFF", 1, nullptr, 0},
        {"off", 1, nullptr, 0},
        {"none", 1, "cleanCCaches mode: 0", 0},
        {"NONE", 1, "cleanCCaches mode: 0", 0},
        {"bogus", 3, "cleanCCaches mode: 0", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        vexo::test::runInChild([&] {
            vexo::test::CacheConf conf("[libdefaults]\n");
            Props().put("krb5.cache.clean", c.value);
            RecordCapture capture("base.kerberos.krb5cache", vexo::Logger::TRACE);
            for (int i = 0; i < c.calls; ++i)
                vexo::Krb5CCacheRegistry::instance().cleanCCaches();
            if (c.modeLine != nullptr) {
                EXPECT_EQ(RecordCapture::count(c.modeLine), static_cast<size_t>(c.calls));
            }
            EXPECT_EQ(RecordCapture::count("cleanCCaches mode"), c.modeLine != nullptr ? size_t(c.calls) : 0u);
            EXPECT_EQ(RecordCapture::count(warningFor(c.value)), static_cast<size_t>(c.warnings));
            // Nothing was walked.
            EXPECT_EQ(RecordCapture::count("Next Kerberos ccache"), 0u);
        });
    }
}

// Once per process, whichever invalid value comes later.
TEST(CCacheSweepModes, InvalidValuesWarnOncePerProcess)
{
    vexo::test::runInChild([] {
        vexo::test::CacheConf conf("[libdefaults]\n");
        RecordCapture capture("base.kerberos.krb5cache");
        Props().put("krb5.cache.clean", "kvi");
        vexo::Krb5CCacheRegistry::instance().cleanCCaches();
        Props().put("krb5.cache.clean", "alll");
        vexo::Krb5CCacheRegistry::instance().cleanCCaches();
        EXPECT_EQ(RecordCapture::count(warningFor("kvi")), 1u);
        EXPECT_EQ(RecordCapture::count("invalid krb5.cache.clean option"), 1u);
    });
}

}  // namespace
