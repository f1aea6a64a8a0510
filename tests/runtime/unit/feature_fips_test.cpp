#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <list>
#include <string>

#include "tests/support/source_dir.h"
#include "tests/support/child.h"
#include "tests/runtime/record_capture.h"
#include "runtime/feature.h"
#include "runtime/fips.h"
#include "runtime/osprobe.h"
#include "runtime/properties.h"

using namespace vexo;
using vexo::test::RecordCapture;
using vexo::test::runInChild;

namespace {

const std::filesystem::path kOsFixtures =
    std::filesystem::path(vexo::test::sourceDir()) / "tests" / "fixtures" / "osversion";
const char KEY[] = "microsoft.pam.privilege.escalation.enabled";
const char ENABLED_TEXT[] = "Feature microsoft.pam.privilege.escalation is enabled.";

}  // namespace

TEST(FeatureSwitch, PrivilegeEscalation)
{
    runInChild([] {
        Props();  // loaded (and its own records written) before the capture
        RecordCapture capture("util.feature", Logger::TRACE);
        EXPECT_FALSE(msPamPrivEscalationFeatureEnabled());
        EXPECT_TRUE(RecordCapture::take().empty());
        for (const char* on : {"YES", "True", "1", "yes"}) {
            Props().put(KEY, on);
            EXPECT_TRUE(msPamPrivEscalationFeatureEnabled()) << on;
            EXPECT_EQ(RecordCapture::count(ENABLED_TEXT), 1u) << on;
            RecordCapture::take();
        }
        for (const char* off : {"on", "enabled", "2", "false", "no", "0", ""}) {
            Props().put(KEY, off);
            EXPECT_FALSE(msPamPrivEscalationFeatureEnabled()) << off;
            EXPECT_EQ(RecordCapture::count(ENABLED_TEXT), 0u) << off;
        }
    });
}

TEST(Fips, FixedAnswers)
{
    EXPECT_FALSE(FipsModeEnabled());
    EXPECT_TRUE(FipsAllowed());
    for (int type : {0, 1, 17, 18, 23, -128, 511, INT_MIN, INT_MAX}) {
        EXPECT_TRUE(FipsEncTypeAllowed(type));
        EXPECT_TRUE(FipsChecksumTypeAllowed(type));
    }
    EXPECT_TRUE(FipsCipherAllowed("aes-128-ccm"));
    EXPECT_TRUE(FipsMacAllowed("aes-128-cmac"));
    FipsCheckAlgorithm("");
    FipsCheckAlgorithm("Arc4");
    FipsConfigureContext(nullptr, "host/x@EXAMPLE.COM");
    EXPECT_EQ(FipsEchoName("MD4"), "MD4");
}

TEST(Fips, CapablePlatformNames)
{
    const std::pair<const char*, bool> cases[] = {
        {"Red Hat Enterprise Linux", true},
        {"Red Hat Enterprise Linux Server", true},
        {"Mac OS X", true},
        {"AIX", true},
        {"aix", false},
        {"Aix", false},
        {"red hat enterprise linux", false},
        {"Debian GNU/Linux", false},
        {"", false},
    };
    for (const auto& [name, capable] : cases) {
        EXPECT_EQ(isFipsCapableName(name), capable) << name;
    }
}

TEST(Fips, CapablePlatformThroughOsProbe)
{
    {
        FixedOsProbe probe((kOsFixtures / "release-rhel-server-6.5").string(),
                           FixedOsProbe::Uname{"Linux", "2.6.32", "#1 SMP", "x86_64"});
        ScopedOsProbe scoped(probe);
        EXPECT_TRUE(FipsCapablePlatform());
    }
    {
        FixedOsProbe probe((kOsFixtures / "none").string(), FixedOsProbe::Uname{"AIX", "1", "7", "powerpc"});
        ScopedOsProbe scoped(probe);
        EXPECT_TRUE(FipsCapablePlatform());
    }
    EXPECT_FALSE(FipsCapablePlatform());
}

TEST(Fips, AppendIntArray)
{
    const int types[] = {18, 17, 23, 3, 1};
    std::list<int> out{99};
    appendIntArray(types, 3, out);
    EXPECT_EQ(out, (std::list<int>{99, 18, 17, 23}));
    appendIntArray(types, 0, out);
    appendIntArray(types, -1, out);
    EXPECT_EQ(out, (std::list<int>{99, 18, 17, 23}));
}
