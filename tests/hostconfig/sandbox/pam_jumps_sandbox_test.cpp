// Debian's PAM (pamtester) judges PAM files whose jumps pass before, across
// and after the place where the editor puts this system's auth lines: every
// user the file let in or refused before the edit still meets the same
// fate (a directory user only gains a way in where the file's own jumps
// lead to the new lines), and the restore gives the file back byte for
// byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostconfig/conf_util.h"
#include "hostconfig/pam_edit.h"
#include "tests/hostconfig/sandbox/hostconfig_sandbox.h"
#include "tests/hostconfig/sandbox/real_pam.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::installPamDouble;
using vexo::test::kPamModuleDir;
using vexo::test::kRootPassword;
using vexo::test::pamtester;
using vexo::test::readWhole;
using vexo::test::runProgram;
using vexo::test::Sandbox;
using vexo::test::writeWhole;

const char kJumpService[] = "/etc/pam.d/tvjump";
const char kJumpDirectoryPassword[] = "Directory pass 9";

// One login attempt and whether it gets in before and after the edit.
struct JumpAttempt {
    const char* user;
    const char* password;
    bool before;
    bool after;
};

struct JumpCase {
    const char* name;
    const char* file;
    std::vector<JumpAttempt> attempts;
};

// root is a local user with kRootPassword; tvdir a directory user of the
// stand-in with kJumpDirectoryPassword; tvother nobody at all. The lists:
// tvroots holds root, tvlisted holds tvdir.
const JumpCase kCases[] = {
    {"jump across the insertion (an unlisted user used to reach pam_unix)",
     "auth [default=1 success=ignore] pam_listfile.so item=user sense=allow file=/etc/tolvenor/tvlisted onerr=fail\n"
     "auth sufficient pam_permit.so\n"
     "auth required pam_unix.so\n",
     {{"root", kRootPassword, true, true},
      {"root", "wrong", false, false},
      {"tvdir", kJumpDirectoryPassword, true, true},
      {"tvother", "wrong", false, false}}},
    {"jump across the insertion over the fallback (root let in by the list)",
     "auth [success=1 default=ignore] pam_listfile.so item=user sense=allow file=/etc/tolvenor/tvroots onerr=fail\n"
     "auth requisite pam_deny.so\n"
     "auth required pam_permit.so\n",
     {{"root", "anything", true, true},
      {"tvdir", kJumpDirectoryPassword, false, true},
      {"tvdir", "wrong", false, false},
      {"tvother", "wrong", false, false}}},
    {"jumps after the insertion",
     "auth required pam_listfile.so item=user sense=deny file=/etc/tolvenor/tvbanned onerr=succeed\n"
     "auth [success=1 default=ignore] pam_unix.so nullok\n"
     "auth requisite pam_deny.so\n"
     "auth required pam_permit.so\n",
     {{"root", kRootPassword, true, true},
      {"root", "wrong", false, false},
      {"tvdir", kJumpDirectoryPassword, false, true},
      {"tvdir", "wrong", false, false},
      {"tvother", "wrong", false, false}}},
    {"jump that lands before the insertion",
     "auth [success=1 default=ignore] pam_listfile.so item=user sense=allow file=/etc/tolvenor/tvroots onerr=fail\n"
     "auth required pam_env.so\n"
     "auth required pam_listfile.so item=user sense=deny file=/etc/tolvenor/tvbanned onerr=succeed\n"
     "auth required pam_unix.so\n",
     {{"root", kRootPassword, true, true},
      {"root", "wrong", false, false},
      {"tvdir", kJumpDirectoryPassword, false, true},
      {"tvdir", "wrong", false, false},
      {"tvother", "wrong", false, false}}},
};

bool getsInJump(const JumpAttempt& a)
{
    return pamtester("tvjump", a.user, a.password, {"authenticate"}).status == 0;
}

TEST(PamJumps, EveryUserMeetsTheSameFateAfterTheEditAndTheRestore)
{
    if (::access("/usr/bin/pamtester", X_OK) != 0)
        FAIL() << "pamtester is missing (scripts/packages-test)";
    Sandbox().overlay(kPamModuleDir).run([] {
        installPamDouble(std::string("tvdir:") + kJumpDirectoryPassword + "\n");
        writeWhole("/etc/tolvenor/tvroots", "root\n");
        writeWhole("/etc/tolvenor/tvlisted", "tvdir\n");
        writeWhole("/etc/tolvenor/tvbanned", "tvbanned\n");
        ASSERT_EQ(runProgram({"/usr/sbin/chpasswd"}, std::string("root:") + kRootPassword + "\n").status, 0);
        for (const JumpCase& c : kCases) {
            SCOPED_TRACE(c.name);
            writeWhole(kJumpService, c.file);
            for (const JumpAttempt& a : c.attempts)
                EXPECT_EQ(getsInJump(a), a.before) << "before the edit: " << a.user << " / " << a.password;

            ASSERT_EQ(vexo::ProcessPAM_D_File(kJumpService, 1), vexo::EDIT_CHANGED);
            const std::string edited = readWhole(kJumpService);
            for (const JumpAttempt& a : c.attempts)
                EXPECT_EQ(getsInJump(a), a.after) << "after the edit: " << a.user << " / " << a.password << "\n"
                                              << edited;

            ASSERT_EQ(vexo::restorePAMFile(kJumpService), 0);
            EXPECT_EQ(readWhole(kJumpService), c.file);
            for (const JumpAttempt& a : c.attempts)
                EXPECT_EQ(getsInJump(a), a.before) << "after the restore: " << a.user << " / " << a.password;
        }
    });
}

}  // namespace
