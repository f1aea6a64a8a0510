// The link layouts of PAM service files in /etc/pam.d, edited and restored,
// and saved configurations of a fixed path.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hostconfig/conf_util.h"
#include "hostconfig/file_modifier.h"
#include "hostconfig/pam_edit.h"
#include "tests/hostconfig/sandbox/hostconfig_sandbox.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::existsNoFollow;
using vexo::test::linkText;
using vexo::test::readWhole;
using vexo::test::Sandbox;
using vexo::test::temporaryEntriesOf;

const char kLinkedService[] = "auth       required     pam_env.so\nauth       sufficient   pam_unix.so\n";

// A relative link keeps its own text (with ".kiv" while edited), so the
// layout restored is the layout the administrator made.
TEST(Links, LinkToTargetEditedAndRestored)
{
    Sandbox()
        .seed("/etc/pam.d/tvsvc-target", kLinkedService)
        .seedLink("/etc/pam.d/tvsvc", "tvsvc-target")
        .run([] {
            vexo::PAMModifier editing("/etc/pam.d/tvsvc", 0, false);
            EXPECT_EQ(editing.getRealPath(), "/etc/pam.d/tvsvc-target");
            editing.process(vexo::ProcessPAM_D_File);
            EXPECT_EQ(linkText("/etc/pam.d/tvsvc"), "tvsvc-target.kiv");
            EXPECT_EQ(readWhole("/etc/pam.d/tvsvc-target.pre_kiv"), kLinkedService);
            EXPECT_FALSE(existsNoFollow("/etc/pam.d/tvsvc-target"));
            const std::string edited = readWhole("/etc/pam.d/tvsvc");
            EXPECT_EQ(edited.rfind(std::string(vexo::PAM_HEADER_LINE) + "\n", 0), 0u) << edited;

            // Processed again through a new modifier: already edited.
            vexo::PAMModifier("/etc/pam.d/tvsvc", 0, false).process(vexo::ProcessPAM_D_File);
            EXPECT_EQ(linkText("/etc/pam.d/tvsvc"), "tvsvc-target.kiv");
            EXPECT_EQ(readWhole("/etc/pam.d/tvsvc"), edited);

            vexo::PAMModifier restoring("/etc/pam.d/tvsvc", 0, false);
            EXPECT_EQ(restoring.getRealPath(), "/etc/pam.d/tvsvc-target.kiv");
            EXPECT_EQ(restoring.backupName(), "/etc/pam.d/tvsvc-target.pre_kiv");
            EXPECT_EQ(restoring.restoreConfig(vexo::restorePAMFile), 0);
            EXPECT_EQ(linkText("/etc/pam.d/tvsvc"), "tvsvc-target");
            EXPECT_EQ(readWhole("/etc/pam.d/tvsvc-target"), kLinkedService);
            EXPECT_EQ(vexo::test::runProgram({"/usr/bin/cmp", "/etc/pam.d/tvsvc", "/etc/pam.d/tvsvc-target"}).status,
                      0);
            for (const char* gone : {"/etc/pam.d/tvsvc-target.kiv", "/etc/pam.d/tvsvc-target.pre_kiv"})
                EXPECT_FALSE(existsNoFollow(gone)) << gone;
            EXPECT_TRUE(temporaryEntriesOf("/etc/pam.d").empty());
        });
}

// Absolute and relative texts, one step or through a directory: each is
// given back as it was; a link through a second link is edited through the
// final target.
// A linked file the editor leaves alone (its auth stack ends before the
// place of this system's lines) keeps its link and its target's name, run
// after run: nothing of it is renamed.
TEST(Links, ALinkedFileLeftAloneKeepsItsNames)
{
    const char* stack = "auth [success=1 default=ignore] pam_unix.so nullok\nauth requisite pam_deny.so\n"
                         "auth required pam_permit.so\nauth optional pam_mount.so\n";
    Sandbox()
        .seed("/etc/pam.d/tvsvc-target", stack)
        .seedLink("/etc/pam.d/tvsvc", "tvsvc-target")
        .run([&] {
            for (int run = 0; run < 2; ++run) {
                vexo::PAMModifier editing("/etc/pam.d/tvsvc", 1, false);
                EXPECT_EQ(editing.process(vexo::ProcessPAM_D_File), vexo::EDIT_IGNORED);
                EXPECT_EQ(linkText("/etc/pam.d/tvsvc"), "tvsvc-target") << run;
                EXPECT_EQ(readWhole("/etc/pam.d/tvsvc-target"), stack);
                EXPECT_FALSE(existsNoFollow("/etc/pam.d/tvsvc-target.kiv"));
                EXPECT_FALSE(existsNoFollow("/etc/pam.d/tvsvc-target.pre_kiv"));
            }
        });
}

TEST(Links, EveryLinkTextComesBackFromTheRestore)
{
    struct LinkCase {
        const char* text;
        const char* whileEdited;
    };
    const LinkCase cases[] = {
        {"/etc/pam.d/tvsvc-target", "/etc/pam.d/tvsvc-target.kiv"},
        {"./tvsvc-target", "./tvsvc-target.kiv"},
        {"../pam.d/tvsvc-target", "../pam.d/tvsvc-target.kiv"},
        {"tvsvc-hop", "/etc/pam.d/tvsvc-target.kiv"},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.text);
        Sandbox()
            .seed("/etc/pam.d/tvsvc-target", kLinkedService)
            .seedLink("/etc/pam.d/tvsvc-hop", "tvsvc-target")
            .seedLink("/etc/pam.d/tvsvc", c.text)
            .run([&] {
                vexo::PAMModifier("/etc/pam.d/tvsvc", 0, false).process(vexo::ProcessPAM_D_File);
                EXPECT_EQ(linkText("/etc/pam.d/tvsvc"), c.whileEdited);
                EXPECT_NE(readWhole("/etc/pam.d/tvsvc").find(vexo::PAM_MODULE), std::string::npos);
                EXPECT_EQ(vexo::PAMModifier("/etc/pam.d/tvsvc", 0, false).restoreConfig(vexo::restorePAMFile), 0);
                const bool direct = std::string(c.text) != "tvsvc-hop";
                EXPECT_EQ(linkText("/etc/pam.d/tvsvc"), direct ? c.text : "/etc/pam.d/tvsvc-target");
                EXPECT_EQ(readWhole("/etc/pam.d/tvsvc"), kLinkedService);
                EXPECT_TRUE(temporaryEntriesOf("/etc/pam.d").empty());
            });
    }
}

TEST(Links, PlainFileBecomesALinkToItsAcName)
{
    Sandbox().seed("/etc/pam.d/tvplain", kLinkedService, 0600).run([] {
        vexo::PAMModifier("/etc/pam.d/tvplain", 1, true).process(vexo::ProcessPAM_D_File);
        EXPECT_EQ(linkText("/etc/pam.d/tvplain"), "/etc/pam.d/tvplain-ac.kiv");
        EXPECT_EQ(readWhole("/etc/pam.d/tvplain-ac.pre_kiv"), kLinkedService);
        EXPECT_FALSE(existsNoFollow("/etc/pam.d/tvplain-ac"));
        struct stat st {};
        ASSERT_EQ(::stat("/etc/pam.d/tvplain", &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);

        EXPECT_EQ(vexo::PAMModifier("/etc/pam.d/tvplain", 1, true).restoreConfig(vexo::restorePAMFile), 0);
        // The link stays, to the "-ac" name.
        EXPECT_EQ(linkText("/etc/pam.d/tvplain"), "/etc/pam.d/tvplain-ac");
        EXPECT_EQ(readWhole("/etc/pam.d/tvplain"), kLinkedService);
        EXPECT_FALSE(existsNoFollow("/etc/pam.d/tvplain-ac.kiv"));
        EXPECT_FALSE(existsNoFollow("/etc/pam.d/tvplain-ac.pre_kiv"));
        EXPECT_TRUE(temporaryEntriesOf("/etc/pam.d").empty());
    });
}

TEST(Links, TargetAlreadyNamedKiv)
{
    const std::string configured = "auth sufficient pam_tolvenor.so\nauth required pam_unix.so\n";
    // With the saved configuration of that target: nothing is done.
    Sandbox()
        .seed("/etc/pam.d/tvk-target.kiv", "auth required pam_unix.so\n")
        .seed("/etc/pam.d/tvk-target.pre_kiv", "auth required pam_unix.so\n")
        .seedLink("/etc/pam.d/tvk", "tvk-target.kiv")
        .run([] {
            vexo::PAMModifier("/etc/pam.d/tvk", 0, false).process(vexo::ProcessPAM_D_File);
            EXPECT_EQ(linkText("/etc/pam.d/tvk"), "tvk-target.kiv");
            EXPECT_EQ(readWhole("/etc/pam.d/tvk"), "auth required pam_unix.so\n");
        });
    // Without it (the first edit found nothing to change): edited again and
    // moved to a second ".kiv"; the restore still brings the first name back,
    // and the relative link stays relative.
    Sandbox()
        .seed("/etc/pam.d/tvk-target.kiv", configured)
        .seedLink("/etc/pam.d/tvk", "tvk-target.kiv")
        .run([&] {
            vexo::PAMModifier("/etc/pam.d/tvk", 0, false).process(vexo::ProcessPAM_D_File);
            EXPECT_EQ(linkText("/etc/pam.d/tvk"), "tvk-target.kiv.kiv");
            EXPECT_EQ(readWhole("/etc/pam.d/tvk"), configured);
            EXPECT_FALSE(existsNoFollow("/etc/pam.d/tvk-target.kiv"));

            EXPECT_EQ(vexo::PAMModifier("/etc/pam.d/tvk", 0, false).restoreConfig(vexo::restorePAMFile), 0);
            EXPECT_EQ(linkText("/etc/pam.d/tvk"), "tvk-target");
            EXPECT_EQ(readWhole("/etc/pam.d/tvk"), "auth required pam_unix.so\n");
            EXPECT_FALSE(existsNoFollow("/etc/pam.d/tvk-target.kiv.kiv"));
        });
}

TEST(Links, DanglingLinkAndEditedNamesGiveEmptyModifiers)
{
    Sandbox()
        .seedLink("/etc/pam.d/tvdangling", "tvnowhere")
        .seed("/etc/pam.d/tvx.kiv", kLinkedService)
        .run([] {
            for (const char* path : {"/etc/pam.d/tvdangling", "/etc/pam.d/tvx.kiv"}) {
                vexo::PAMModifier modifier(path, 0, true);
                EXPECT_TRUE(modifier.getFileName().empty()) << path;
                modifier.process(vexo::ProcessPAM_D_File);
                EXPECT_EQ(modifier.restoreConfig(vexo::restorePAMFile), 0);
                EXPECT_TRUE(vexo::FileModifier(path, nullptr, true).getFileName().empty()) << path;
            }
            EXPECT_EQ(linkText("/etc/pam.d/tvdangling"), "tvnowhere");
            EXPECT_FALSE(existsNoFollow("/etc/pam.d/tvnowhere"));
            EXPECT_EQ(readWhole("/etc/pam.d/tvx.kiv"), kLinkedService);
            EXPECT_TRUE(temporaryEntriesOf("/etc/pam.d").empty());
        });
}

TEST(SavedConfigurations, Krb5ConfMissingPresentAndADirectory)
{
    Sandbox().seed("/etc/krb5.conf.pre_kiv", "[libdefaults]\n").run([] {
        ::unlink("/etc/krb5.conf");
        EXPECT_EQ(vexo::restoreBackupFile("/etc/krb5.conf.pre_kiv", true), 0);
        EXPECT_EQ(readWhole("/etc/krb5.conf"), "[libdefaults]\n");
        EXPECT_FALSE(existsNoFollow("/etc/krb5.conf.pre_kiv"));
        // No saved file: the live file goes.
        EXPECT_EQ(vexo::restoreBackupFile("/etc/krb5.conf.pre_kiv", true), 0);
        EXPECT_FALSE(existsNoFollow("/etc/krb5.conf"));

        vexo::test::writeWhole("/etc/krb5.conf", "live\n");
        vexo::test::writeWhole("/etc/krb5.conf.pre_kiv", "saved\n");
        EXPECT_EQ(vexo::restoreBackupFile("/etc/krb5.conf.pre_kiv", true), 0);
        EXPECT_EQ(readWhole("/etc/krb5.conf"), "saved\n");

        ASSERT_EQ(::unlink("/etc/krb5.conf"), 0);
        ASSERT_EQ(::mkdir("/etc/krb5.conf", 0755), 0);
        vexo::test::writeWhole("/etc/krb5.conf.pre_kiv", "saved\n");
        EXPECT_EQ(vexo::restoreBackupFile("/etc/krb5.conf.pre_kiv", true), 1);
        struct stat st {};
        ASSERT_EQ(::lstat("/etc/krb5.conf", &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(readWhole("/etc/krb5.conf.pre_kiv"), "saved\n");
    });
}

}  // namespace
