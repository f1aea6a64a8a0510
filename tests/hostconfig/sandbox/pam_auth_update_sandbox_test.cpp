// Debian's common-auth as pam-auth-update writes it with the profiles of
// libpam-mount (an "Additional" auth module, so the stack's fallback comes
// before it) and libpam-cap, edited by the PAM editor and judged by
// pamtester: a directory user gets in with the right password, through a
// service that includes common-auth and through vsftpd's own file, whose
// pam_shells still refuses a directory user without a listed shell, as it
// refuses a local one, also when the apply (either mode) edits vsftpd's file
// itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostconfig/conf_util.h"
#include "hostconfig/pam_edit.h"
#include "runtime/properties.h"
#include "tests/hostconfig/sandbox/hostconfig_sandbox.h"
#include "tests/hostconfig/sandbox/real_pam.h"
#include "tests/hostconfig/sandbox/script_mode.h"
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

const char kCommonAuth[] = "/etc/pam.d/common-auth";
const char kDirectoryPassword[] = "Directory pass 9";
const char kLocalPassword[] = "Local pass 4";

std::string fromPackages(const std::string& path) { return std::string(HOSTCONFIG_PAM_PACKAGES) + path; }

// libpam-mount's and libpam-cap's profiles, modules and libraries in place
// (both are unpacked into the build tree, never installed: installing one
// rewrites the machine's own stack), then pam-auth-update as the package's
// installation runs it.
void applyMountProfile()
{
    for (const char* profile : {"libpam-mount", "capability"}) {
        const std::string path = std::string("/usr/share/pam-configs/") + profile;
        ASSERT_NE(readWhole(fromPackages(path)), "") << profile << " is not unpacked (scripts/build)";
        writeWhole(path, readWhole(fromPackages(path)));
    }
    const std::string lib = std::string(kPamModuleDir) + "/";
    for (const char* file : {"security/pam_mount.so", "security/pam_cap.so", "libcryptmount.so.0"})
        writeWhole(lib + file, readWhole(fromPackages(std::string("/lib/x86_64-linux-gnu/") + file)));
    writeWhole(lib + "libHX.so.32", readWhole(fromPackages("/usr/lib/x86_64-linux-gnu/libHX.so.32")));
    const vexo::test::ProgramRun update =
        runProgram({"/usr/sbin/pam-auth-update", "--package"}, "", {"DEBIAN_FRONTEND=noninteractive"});
    ASSERT_EQ(update.status, 0) << update.out << update.err;
    const std::string auth = readWhole(kCommonAuth);
    ASSERT_NE(auth.find("pam_mount.so"), std::string::npos) << auth;
    ASSERT_NE(auth.find("pam_cap.so"), std::string::npos) << auth;
    ASSERT_LT(auth.find("pam_deny.so"), auth.find("pam_mount.so")) << auth;
}

// Local users with kLocalPassword: tvlocal with a listed shell, tvnoshell
// without. Directory users of the stand-in with kDirectoryPassword and a
// passwd line (as the name service would give them): tvdir with a listed
// shell, tvdirnoshell without; neither has a local password.
void addUsers()
{
    for (const auto& [name, shell] : {std::pair{"tvlocal", "/bin/bash"}, std::pair{"tvnoshell", "/usr/sbin/nologin"},
                                      std::pair{"tvdir", "/bin/bash"}, std::pair{"tvdirnoshell", "/usr/sbin/nologin"}})
        ASSERT_EQ(runProgram({"/usr/sbin/useradd", "-M", "-s", shell, name}).status, 0) << name;
    ASSERT_EQ(runProgram({"/usr/sbin/chpasswd"}, std::string("root:") + kRootPassword + "\ntvlocal:" + kLocalPassword +
                                                     "\ntvnoshell:" + kLocalPassword + "\n")
                  .status,
              0);
    installPamDouble(std::string("tvdir:") + kDirectoryPassword + "\ntvdirnoshell:" + kDirectoryPassword + "\n");
}

bool getsIn(const std::string& service, const std::string& user, const std::string& password)
{
    return pamtester(service, user, password, {"authenticate"}).status == 0;
}

struct LoginAttempt {
    const char* user;
    const char* password;
    bool in;
};

void expectAttempts(const std::string& service, const std::vector<LoginAttempt>& attempts, const std::string& context)
{
    for (const LoginAttempt& a : attempts)
        EXPECT_EQ(getsIn(service, a.user, a.password), a.in)
            << context << ": " << service << " " << a.user << " / " << a.password << "\n"
            << readWhole(kCommonAuth);
}

TEST(PamAuthUpdate, MountProfileKeepsTheLinesAboveTheFallback)
{
    if (::access("/usr/bin/pamtester", X_OK) != 0)
        FAIL() << "pamtester is missing (scripts/packages-test)";
    Sandbox().overlay(kPamModuleDir).overlay("/usr/share/pam-configs").run([] {
        applyMountProfile();
        addUsers();
        writeWhole("/etc/pam.d/tvauth", "@include common-auth\n");
        const std::string managed = readWhole(kCommonAuth);
        const std::vector<LoginAttempt> local = {
            {"root", kRootPassword, true}, {"root", "wrong", false}, {"tvother", "wrong", false}};
        expectAttempts("tvauth", local, "before the edit");
        EXPECT_FALSE(getsIn("tvauth", "tvdir", kDirectoryPassword));

        ASSERT_EQ(vexo::ProcessPAM_D_File(kCommonAuth, 1), vexo::EDIT_CHANGED);
        expectAttempts("tvauth", local, "after the edit");
        expectAttempts("tvauth", {{"tvdir", kDirectoryPassword, true}, {"tvdir", "wrong", false}}, "after the edit");

        ASSERT_EQ(vexo::restorePAMFile(kCommonAuth), 0);
        EXPECT_EQ(readWhole(kCommonAuth), managed);
        expectAttempts("tvauth", local, "after the restore");
        EXPECT_FALSE(getsIn("tvauth", "tvdir", kDirectoryPassword));
    });
}

TEST(PamAuthUpdate, VsftpdShellCheckRunsForDirectoryUsers)
{
    if (::access("/usr/bin/pamtester", X_OK) != 0)
        FAIL() << "pamtester is missing (scripts/packages-test)";
    const std::string vsftpd = readWhole(fromPackages("/etc/pam.d/vsftpd"));
    ASSERT_NE(vsftpd.find("pam_shells.so"), std::string::npos) << "vsftpd is not unpacked (scripts/build)";
    for (const bool withMount : {false, true}) {
        SCOPED_TRACE(withMount ? "with libpam-mount's profile" : "Debian's own common-auth");
        Sandbox().overlay(kPamModuleDir).overlay("/usr/share/pam-configs").run([&] {
            if (withMount)
                applyMountProfile();
            addUsers();
            writeWhole("/etc/pam.d/vsftpd", vsftpd);
            ASSERT_EQ(vexo::ProcessPAM_D_File(kCommonAuth, 1), vexo::EDIT_CHANGED);
            expectAttempts("vsftpd",
                           {{"tvlocal", kLocalPassword, true},
                            {"tvnoshell", kLocalPassword, false},
                            {"tvdir", kDirectoryPassword, true},
                            {"tvdir", "wrong", false},
                            {"tvdirnoshell", kDirectoryPassword, false}},
                           "after the edit");
        });
    }
}

// vsftpd's file lacks common-password, so the apply edits it too: its
// pam_listfile and pam_shells still refuse a directory user as they refuse
// a local one, in both modes.
TEST(PamAuthUpdate, ApplyKeepsVsftpdsOwnChecksForDirectoryUsers)
{
    if (::access("/usr/bin/pamtester", X_OK) != 0)
        FAIL() << "pamtester is missing (scripts/packages)";
    const std::string vsftpd = readWhole(fromPackages("/etc/pam.d/vsftpd"));
    ASSERT_NE(vsftpd.find("pam_listfile.so"), std::string::npos) << "vsftpd is not unpacked (scripts/build)";
    for (const bool scriptMode : {false, true}) {
        SCOPED_TRACE(scriptMode ? "script mode" : "built-in mode");
        vexo::test::scriptModeSandbox().run([&] {
            vexo::test::installAutoEditScripts();
            addUsers();
            ASSERT_EQ(runProgram({"/usr/sbin/useradd", "-M", "-s", "/bin/bash", "tvdirbanned"}).status, 0);
            writeWhole("/etc/tolvenor/test-pam-users", readWhole("/etc/tolvenor/test-pam-users") + "tvdirbanned:" +
                                                           kDirectoryPassword + "\n");
            writeWhole("/etc/ftpusers", readWhole(fromPackages("/etc/ftpusers")) + "tvdirbanned\n");
            writeWhole("/etc/pam.d/vsftpd", vsftpd);
            vexo::test::onlyArea("pam");
            vexo::Props().put("kset.schema", "NULL");
            vexo::test::applyIn(scriptMode);
            ASSERT_NE(readWhole(kCommonAuth).find(vexo::PAM_MODULE), std::string::npos);
            ASSERT_NE(readWhole("/etc/pam.d/vsftpd").find(vexo::PAM_MODULE), std::string::npos);
            expectAttempts("vsftpd",
                           {{"tvlocal", kLocalPassword, true},
                            {"tvnoshell", kLocalPassword, false},
                            {"tvdir", kDirectoryPassword, true},
                            {"tvdir", "wrong", false},
                            {"tvdirnoshell", kDirectoryPassword, false},
                            {"tvdirbanned", kDirectoryPassword, false}},
                           "after the apply");
        });
    }
}

}  // namespace
