// The cached test for the auditing source in "/etc/nsswitch.conf".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "hostconfig/nss_edit.h"
#include "tests/hostconfig/sandbox/hostconfig_sandbox.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::RecordCapture;
using vexo::test::Sandbox;
using vexo::test::writeWhole;

// Replaces the switch by rename with content of the same size and the same
// modification time to the second.
void replaceSwitchWithinTheSecond(const std::string& content)
{
    struct stat before {};
    ASSERT_EQ(::stat(vexo::NSSWITCH_CONF, &before), 0);
    const std::string temp = std::string(vexo::NSSWITCH_CONF) + ".tvnew";
    writeWhole(temp, content);
    const timespec times[2] = {before.st_atim, {before.st_mtim.tv_sec, (before.st_mtim.tv_nsec + 1) % 1000000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, temp.c_str(), times, 0), 0);
    ASSERT_EQ(std::rename(temp.c_str(), vexo::NSSWITCH_CONF), 0);
}

TEST(AuditSource, CachedPerVersionOfTheFile)
{
    Sandbox().seed(vexo::NSSWITCH_CONF, "# switch\npasswd: files skaldrin\n").run([] {
        RecordCapture capture("util.configfiles");
        const std::string reading = "Reading /etc/nsswitch.conf";
        EXPECT_TRUE(vexo::IsZQConfigured(false));
        EXPECT_TRUE(vexo::IsZQConfigured(false));
        EXPECT_EQ(RecordCapture::count(reading), 1u);
        EXPECT_EQ(RecordCapture::count("Using cached result 1 for /etc/nsswitch.conf"), 1u);
        EXPECT_EQ(RecordCapture::count("Cache result 1 for /etc/nsswitch.conf"), 1u);
        EXPECT_TRUE(vexo::IsZQConfigured(true));
        EXPECT_EQ(RecordCapture::count(reading), 2u);

        replaceSwitchWithinTheSecond("# switch\npasswd: files xkaldrin\n");
        EXPECT_FALSE(vexo::IsZQConfigured(false));
        EXPECT_EQ(RecordCapture::count(reading), 3u);
        EXPECT_FALSE(vexo::IsZQConfigured(false));
        EXPECT_EQ(RecordCapture::count(reading), 3u);
        replaceSwitchWithinTheSecond("# switch\npasswd:skaldrin  files\n");
        EXPECT_TRUE(vexo::IsZQConfigured(false));

        ASSERT_EQ(::unlink(vexo::NSSWITCH_CONF), 0);
        EXPECT_FALSE(vexo::IsZQConfigured(false));
        EXPECT_EQ(RecordCapture::count(reading), 4u);
    });
}

}  // namespace
