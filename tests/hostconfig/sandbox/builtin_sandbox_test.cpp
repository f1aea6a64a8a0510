// Built-in apply and restore on Debian's own /etc and on seeded PAM
// layouts: which files get which PAM type, and the way back.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "hostconfig/builtin_edit.h"
#include "hostconfig/file_modifier.h"
#include "hostconfig/pam_edit.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "tests/hostconfig/sandbox/hostconfig_sandbox.h"
#include "tests/hostconfig/sandbox/standins.h"
#include "tests/support/child.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::awaitRestarts;
using vexo::test::readWhole;
using vexo::test::runProgram;
using vexo::test::Sandbox;
using vexo::test::writeWhole;

const char kBuiltinModuleDir[] = "/usr/lib/x86_64-linux-gnu";

void installBuiltinPamDouble()
{
    writeWhole(std::string(kBuiltinModuleDir) + "/security/pam_tolvenor.so", readWhole(HOSTCONFIG_PAM_DOUBLE));
    ASSERT_NE(readWhole(std::string(kBuiltinModuleDir) + "/security/pam_tolvenor.so"), "");
    ::mkdir("/etc/tolvenor", 0755);
    writeWhole("/etc/tolvenor/test-pam-users", "tvuser\n");
}

int builtinPamtester(const std::string& service, const std::string& user)
{
    return runProgram({"/usr/bin/pamtester", service, user, "authenticate"}, "\n").status;
}

bool isSymlinkAt(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST(BuiltinEdit, DebianEtcAppliedAndRestoredByteForByte)
{
    if (::access("/usr/bin/pamtester", X_OK) != 0)
        FAIL() << "pamtester is missing (scripts/packages-test)";
    Sandbox().overlay(kBuiltinModuleDir).overlay("/usr/share").run([] {
        installBuiltinPamDouble();
        vexo::test::installScriptRecorders();
        // The expected result of each Debian file: the editor run on a copy
        // with the type the common layout gives it.
        const std::pair<const char*, int> expected[] = {
            {"common-auth", 1}, {"common-account", 2}, {"common-password", 4}, {"common-session", 3}, {"su", 7}};
        ::mkdir("/run/expect", 0755);
        for (const auto& [name, type] : expected) {
            const std::string copy = std::string("/run/expect/") + name;
            writeWhole(copy, readWhole(std::string("/etc/pam.d/") + name));
            vexo::PAMModifier(copy.c_str(), type, false).process(vexo::ProcessPAM_D_File);
        }
        ASSERT_EQ(runProgram({"/bin/cp", "-a", "/etc", "/run/etc-before"}).status, 0);
        const std::string nscd = readWhole("/etc/nscd.conf");
        EXPECT_NE(builtinPamtester("login", "tvuser"), 0);

        vexo::applyConfig2();
        for (const auto& [name, type] : expected) {
            const std::string file = std::string("/etc/pam.d/") + name;
            EXPECT_EQ(readWhole(file), readWhole(std::string("/run/expect/") + name)) << name << " type " << type;
            EXPECT_NE(readWhole(file), readWhole(std::string("/run/etc-before/pam.d/") + name)) << name;
        }
        EXPECT_EQ(readWhole("/etc/pam.d/login"), readWhole("/run/etc-before/pam.d/login"));
        EXPECT_EQ(readWhole("/etc/nscd.conf"), nscd);
        EXPECT_EQ(awaitRestarts(1).size(), 1u);
        EXPECT_EQ(builtinPamtester("login", "tvuser"), 0);

        EXPECT_EQ(vexo::restoreConfig2(), 0);
        // /etc/netns holds the test labs' files, which the host's labs may
        // rewrite meanwhile through the overlay's lower layer.
        const vexo::test::ProgramRun diff =
            runProgram({"/usr/bin/diff", "-r", "--no-dereference", "--exclude=netns", "/run/etc-before", "/etc"});
        EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
        EXPECT_NE(builtinPamtester("login", "tvuser"), 0);
    });
}

// A common-auth whose auth stack ends above its last preceding module
// (pam_mount behind pam_deny, no pam-auth-update markers) is left as it
// is; the other files are edited, and the apply then raises naming it.
TEST(BuiltinEdit, PamFileWithoutAPlaceForItsLinesIsReported)
{
    const std::string auth = "auth [success=1 default=ignore] pam_unix.so nullok\nauth requisite pam_deny.so\n"
                             "auth required pam_permit.so\nauth optional pam_mount.so\n";
    Sandbox().overlay("/usr/share").seed("/etc/pam.d/common-auth", auth).run([&] {
        vexo::test::installScriptRecorders();
        std::string raised;
        try {
            vexo::applyConfig2();
        } catch (const vexo::SystemException& e) {
            raised = e.what();
        }
        EXPECT_NE(raised.find("/etc/pam.d/common-auth"), std::string::npos) << raised;
        EXPECT_EQ(readWhole("/etc/pam.d/common-auth"), auth);
        EXPECT_NE(::access("/etc/pam.d/common-auth.pre_kiv", F_OK), 0);
        EXPECT_NE(readWhole("/etc/pam.d/common-account").find(vexo::PAM_MODULE), std::string::npos);
        EXPECT_EQ(vexo::restoreConfig2(), 0);
    });
}

struct PamEdit {
    std::string name;
    int type;
    bool link;
};

struct PamLayout {
    const char* name;
    std::map<std::string, std::string> files;  // empty map: no /etc/pam.d
    std::vector<PamEdit> edits;
    std::string pamConf;
};

const char kPlainPam[] = "auth\trequired\tpam_unix.so\naccount\trequired\tpam_unix.so\n"
                      "password\trequired\tpam_unix.so\nsession\trequired\tpam_unix.so\n";

void layPamDirectory(const PamLayout& layout)
{
    ASSERT_EQ(runProgram({"/bin/rm", "-rf", "/etc/pam.d"}).status, 0);
    ::mkdir("/run/expect", 0755);
    if (!layout.files.empty()) {
        ::mkdir("/etc/pam.d", 0755);
    }
    for (const auto& [name, content] : layout.files) {
        writeWhole("/etc/pam.d/" + name, content);
        writeWhole("/run/expect/" + name, content);
    }
    if (!layout.pamConf.empty()) {
        writeWhole("/etc/pam.conf", layout.pamConf);
        writeWhole("/run/expect/pam.conf", layout.pamConf);
    }
}

TEST(BuiltinEdit, PamLayouts)
{
    const std::string vsftpdWithCommon = "@include common-auth\n@include common-account\n@include common-password\n";
    const PamLayout layouts[] = {
        {"system-auth",
         {{"system-auth", kPlainPam},
          {"password-auth", kPlainPam},
          {"su", kPlainPam},
          {"vsftpd", "auth include system-auth\n"},
          {"ftp", "auth include system-auth-ac\n"},
          {"sasauth", "#auth include system-auth\nauth required pam_unix.so\n"},
          {"login", kPlainPam}},
         {{"system-auth", 0, true}, {"password-auth", 0, true}, {"su", 7, false}, {"ftp", 0, false},
          {"sasauth", 0, false}},
         ""},
        {"system-auth and common-auth",
         {{"system-auth", kPlainPam}, {"common-auth", kPlainPam}},
         {{"system-auth", 0, true}},
         ""},
        {"common",
         {{"common-auth", kPlainPam},
          {"common-account", kPlainPam},
          {"common-session", kPlainPam},
          {"su", kPlainPam},
          {"vsftpd", vsftpdWithCommon},
          {"ftp", vsftpdWithCommon + "@include common-session\n"},
          {"login", kPlainPam}},
         {{"common-auth", 1, false}, {"common-account", 2, false}, {"common-session", 3, false}, {"su", 7, false},
          {"vsftpd", 5, false}},
         ""},
        {"pam.conf", {}, {}, "login auth required pam_unix.so\n"},
        {"per file",
         {{"other", kPlainPam},
          {"useradd", kPlainPam},
          {"shadow", kPlainPam},
          {"passwd", kPlainPam},
          {"su", kPlainPam},
          {"rsh", kPlainPam},
          {"login.pre_kiv", kPlainPam},
          {"login.temp.Ab12Cd", kPlainPam},
          {"login", kPlainPam}},
         {{"other", 0, false}, {"passwd", 8, false}, {"su", 6, false}, {"rsh", 5, false}, {"login", 0, false}},
         ""},
    };
    for (const PamLayout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        Sandbox().overlay("/usr/share").run([&] {
            vexo::test::installScriptRecorders();
            vexo::Props().put("agentrix.autoedit.nss", "false");
            vexo::Props().put("agentrix.autoedit.apparmor", "false");
            layPamDirectory(layout);
            std::map<std::string, std::string> expected;
            for (const PamEdit& edit : layout.edits) {
                const std::string copy = "/run/expect/" + edit.name;
                vexo::PAMModifier(copy.c_str(), edit.type, edit.link).process(vexo::ProcessPAM_D_File);
                expected[edit.name] = readWhole(copy);
            }
            if (layout.files.empty()) {
                vexo::PAMModifier("/run/expect/pam.conf", 0, false).process(vexo::ProcessPAMFile);
            }

            vexo::applyConfig2();
            for (const auto& [name, original] : layout.files) {
                const std::string file = "/etc/pam.d/" + name;
                const auto edit = expected.find(name);
                if (edit == expected.end()) {
                    EXPECT_EQ(readWhole(file), original) << name << " left alone";
                    EXPECT_FALSE(isSymlinkAt(file)) << name;
                    continue;
                }
                EXPECT_NE(edit->second, original) << name;
                EXPECT_EQ(readWhole(file), edit->second) << name;
            }
            for (const PamEdit& edit : layout.edits) {
                EXPECT_EQ(isSymlinkAt("/etc/pam.d/" + edit.name), edit.link) << edit.name;
            }
            if (layout.files.empty()) {
                EXPECT_EQ(readWhole("/etc/pam.conf"), readWhole("/run/expect/pam.conf"));
                EXPECT_NE(readWhole("/etc/pam.conf"), layout.pamConf);
            }
        });
    }
}

TEST(BuiltinEdit, PerFileLayoutWithUnreadableDirectory)
{
    Sandbox().overlay("/usr/share").run([] {
        vexo::test::installScriptRecorders();
        vexo::Props().put("agentrix.autoedit.nss", "false");
        vexo::Props().put("agentrix.autoedit.apparmor", "false");
        layPamDirectory({"x", {{"login", kPlainPam}}, {}, ""});
        // Searchable, not readable: it exists, but cannot be listed.
        ASSERT_EQ(::chmod("/etc/pam.d", 0311), 0);
        vexo::test::runInChild([] {
            ASSERT_EQ(::setgid(65534), 0);
            ASSERT_EQ(::setuid(65534), 0);
            try {
                vexo::applyConfig2();
                ADD_FAILURE() << "no exception";
            } catch (const vexo::NotFoundException& e) {
                EXPECT_NE(std::string(e.what()).find("Cannot open directory /etc/pam.d/: Permission denied"),
                          std::string::npos)
                    << e.what();
                EXPECT_EQ(e.rc(), EACCES);
            }
        });
    });
}

TEST(BuiltinEdit, RestoreWithFailingPamFileAndCleanPamConf)
{
    for (const bool pamConf : {true, false}) {
        SCOPED_TRACE(pamConf ? "with pam.conf" : "without pam.conf");
        Sandbox().run([&] {
            for (const char* key : {"agentrix.autoedit.nss", "agentrix.autoedit.apparmor", "agentrix.autoedit.nscd",
                                    "agentrix.krb5.autoedit"}) {
                vexo::Props().put(key, "false");
            }
            layPamDirectory({"x", {{"login", kPlainPam}}, {}, pamConf ? "login auth required pam_unix.so\n" : ""});
            if (!pamConf) {
                ::unlink("/etc/pam.conf");
            }
            // A subdirectory cannot be restored as a PAM file.
            ::mkdir("/etc/pam.d/broken", 0755);
            EXPECT_EQ(vexo::restoreConfig2() == 0, pamConf);
            EXPECT_EQ(readWhole("/etc/pam.d/login"), kPlainPam);
        });
    }
}

}  // namespace
