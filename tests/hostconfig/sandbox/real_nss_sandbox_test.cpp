// glibc (getent) over the edited name-service switch, with the stand-in
// module in the library directory.
#include <gtest/gtest.h>

#include <string>

#include "hostconfig/conf_util.h"
#include "hostconfig/file_modifier.h"
#include "hostconfig/nss_edit.h"
#include "runtime/properties.h"
#include "tests/hostconfig/sandbox/hostconfig_sandbox.h"
#include "tests/hostconfig/sandbox/nss_double.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::existsNoFollow;
using vexo::test::readWhole;
using vexo::test::runProgram;
using vexo::test::Sandbox;
using vexo::test::writeWhole;

using vexo::test::installNssDouble;
using vexo::test::kModuleLibraryDir;

TEST(RealNss, DebianSwitchEditedAndRestored)
{
    Sandbox().overlay(kModuleLibraryDir).run([] {
        installNssDouble();
        const std::string debian = readWhole(vexo::NSSWITCH_CONF);
        EXPECT_EQ(runProgram({"/usr/bin/getent", "passwd", "tvuser"}).status, 2);

        vexo::FileModifier modifier(vexo::NSSWITCH_CONF, nullptr, false);
        EXPECT_EQ(modifier.apply(vexo::DoNSSConfig), vexo::EDIT_CHANGED);
        const vexo::test::ProgramRun user = runProgram({"/usr/bin/getent", "passwd", "tvuser"});
        EXPECT_EQ(user.status, 0) << user.err;
        EXPECT_EQ(user.out, "tvuser:x:70001:70001:Stand-in user:/home/tvuser:/bin/sh\n");
        const vexo::test::ProgramRun group = runProgram({"/usr/bin/getent", "group", "tvgroup"});
        EXPECT_EQ(group.status, 0) << group.err;
        EXPECT_EQ(group.out, "tvgroup:x:70001:\n");
        // The files of the host still answer.
        EXPECT_EQ(runProgram({"/usr/bin/getent", "passwd", "root"}).status, 0);

        const std::string edited = readWhole(vexo::NSSWITCH_CONF);
        EXPECT_EQ(vexo::FileModifier(vexo::NSSWITCH_CONF, nullptr, false).apply(vexo::DoNSSConfig),
                  vexo::EDIT_UNCHANGED);
        EXPECT_EQ(readWhole(vexo::NSSWITCH_CONF), edited);

        EXPECT_EQ(vexo::FileModifier(vexo::NSSWITCH_CONF, nullptr, false).restoreConfig(vexo::restoreNSSFile), 0);
        EXPECT_EQ(runProgram({"/usr/bin/cmp", vexo::NSSWITCH_CONF, "/dev/stdin"}, debian).status, 0);
        EXPECT_EQ(readWhole(vexo::NSSWITCH_CONF), debian);
        EXPECT_FALSE(existsNoFollow(std::string(vexo::NSSWITCH_CONF) + ".pre_kiv"));
        EXPECT_EQ(runProgram({"/usr/bin/getent", "passwd", "tvuser"}).status, 2);
    });
}

TEST(RealNss, NetgroupWithItsDefaultReaction)
{
    Sandbox().overlay(kModuleLibraryDir).run([] {
        installNssDouble();
        std::string text = readWhole(vexo::NSSWITCH_CONF);
        const size_t at = text.find("netgroup:");
        ASSERT_NE(at, std::string::npos);
        text = text.substr(0, at) + "netgroup: nis\n";
        writeWhole(vexo::NSSWITCH_CONF, text);
        vexo::Props().put("agentrix.autoedit.nss.xmaps", "netgroup");
        vexo::Props().put("kset.schema", "ZONE");

        EXPECT_EQ(vexo::FileModifier(vexo::NSSWITCH_CONF, nullptr, false).apply(vexo::DoNSSConfig),
                  vexo::EDIT_CHANGED);
        const std::string edited = readWhole(vexo::NSSWITCH_CONF);
        EXPECT_NE(edited.find("\nnetgroup: tolvenor [NOTFOUND=return]  nis\n"), std::string::npos) << edited;
        const vexo::test::ProgramRun netgroup = runProgram({"/usr/bin/getent", "netgroup", "x"});
        EXPECT_EQ(netgroup.status, 2);
        EXPECT_EQ(netgroup.err, "");
        // glibc read the line and asked this system's source first.
        EXPECT_EQ(readWhole("/run/tolvenor-netgroup-asked"), "x\n");

        EXPECT_EQ(vexo::FileModifier(vexo::NSSWITCH_CONF, nullptr, false).restoreConfig(vexo::restoreNSSFile), 0);
        EXPECT_EQ(readWhole(vexo::NSSWITCH_CONF), text);
    });
}

}  // namespace
