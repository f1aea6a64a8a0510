// The installed auto-edit scripts and the nscd restart script as programs:
// each refuses a bad argument with one line and changes nothing; the slapd
// check; "restart" and "flush" over Debian's nscd and a stand-in systemd;
// applyConfig and restoreConfig in script mode on the sandbox's own /etc.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hostconfig/drivers.h"
#include "hostconfig/ldap_conf.h"
#include "hostconfig/scripts.h"
#include "runtime/properties.h"
#include "tests/hostconfig/sandbox/hostconfig_sandbox.h"
#include "tests/hostconfig/sandbox/script_mode.h"
#include "tests/hostconfig/sandbox/standins.h"
#include "tests/support/sandbox.h"

namespace script_programs {

using vexo::test::etcState;
using vexo::test::readWhole;
using vexo::test::runProgram;
using vexo::test::Sandbox;
using vexo::test::writeWhole;

const std::string kPreceding = "pam_allowroot,pam_rootok";

// One line on standard error, nothing on standard output.
void expectOneErrorLine(const vexo::test::ProgramRun& run)
{
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "");
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
}

// The scripts are programs in the source tree too: a checkout runs them as
// they are, without the install step's mode.
TEST(ScriptPrograms, EveryScriptInTheTreeIsExecutable)
{
    namespace fs = std::filesystem;
    std::vector<std::string> notRunnable;
    for (const auto& entry : fs::directory_iterator(HOSTCONFIG_SCRIPTS_DIR)) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".pl") && !name.ends_with(".sh"))
            continue;
        if ((fs::status(entry.path()).permissions() & fs::perms::owner_exec) == fs::perms::none)
            notRunnable.push_back(name);
    }
    std::sort(notRunnable.begin(), notRunnable.end());
    EXPECT_EQ(notRunnable, std::vector<std::string>{});
}

TEST(ScriptPrograms, EachRefusesABadArgumentAndChangesNothing)
{
    using Args = std::vector<std::string>;
    const std::string nss = vexo::AUTOEDIT_NSS_SCRIPT;
    const std::string nscd = vexo::AUTOEDIT_NSCD_SCRIPT;
    const std::string pam = vexo::AUTOEDIT_PAM_SCRIPT;
    const std::string restorePam = vexo::RESTORE_PAM_SCRIPT;
    const std::string appArmor = vexo::AUTOEDIT_APPARMOR_SCRIPT;
    const std::string slapd = vexo::AUTOEDIT_SLAPD_SCRIPT;
    const std::string restart = vexo::NSCD_RESTART_SCRIPT;
    const std::vector<Args> rows = {
        {nss},
        {nss, "--lib_name", "tolvenor", "--cfg_file"},
        {nss, "--lib_name", "other", "--cfg_file", "/etc/nsswitch.conf"},
        {nss, "--lib_name", "tolvenor", "--cfg_file", "/etc/nsswitch.conf", "--passwd_reaction", "[x=y]"},
        {nss, "--do_revert", "--lib_name", "tolvenor", "--cfg_file", "/etc/nsswitch.conf"},
        {nss, "--lib_name", "tolvenor", "/etc/nsswitch.conf"},
        {nscd, "--cfg_file", "/etc/nscd.conf", "--do_revert", "--do_revert"},
        {nscd, "--config", "/etc/nscd.conf"},
        {pam, "--kiv_pam_lib", "pam_tolvenor.so", "--auth_libs_excluded", kPreceding, "--pam_d_ignored", ""},
        {pam, "--kiv_pam_lib", "pam_other.so", "--auth_libs_excluded", kPreceding, "--pam_d_ignored", "",
         "--pam_d_extra", ""},
        {restorePam, "--kiv_pam_lib", "pam_tolvenor.so"},
        {restorePam, "--kiv_pam_lib", "pam_tolvenor.so", "--pam_d_ignored", "", "-v"},
        {appArmor, "--do_revert"},
        {appArmor, "--cfg_files"},
        {slapd, "--cfg_file", "/etc/tolvenor/openldap/slapd.conf", "extra"},
        {slapd},
        {restart},
        {restart, "reload"},
        {restart, "restart", "flush"},
    };
    vexo::test::scriptModeSandbox().run([&] {
        vexo::test::installAutoEditScripts();
        const auto before = etcState();
        for (const Args& args : rows) {
            std::string call;
            for (const std::string& arg : args)
                call += "'" + arg + "' ";
            SCOPED_TRACE(call);
            expectOneErrorLine(runProgram(args));
            EXPECT_EQ(vexo::test::differences(before, etcState()), "");
        }
    });
}

TEST(ScriptPrograms, SlapdConfigurationChecked)
{
    vexo::test::scriptModeSandbox().run([] {
        vexo::test::installAutoEditScripts();
        const std::vector<std::string> call = {vexo::AUTOEDIT_SLAPD_SCRIPT, "--cfg_file", vexo::SLAPD_CONF};
        // Nothing to adjust on a host without the product's LDAP service.
        const vexo::test::ProgramRun missing = runProgram(call);
        EXPECT_EQ(missing.status, 0) << missing.err;

        ::mkdir("/etc/tolvenor", 0755);
        ::mkdir("/etc/tolvenor/openldap", 0755);
        const std::string conf = "include /etc/ldap/schema/core.schema\ndatabase mdb\n";
        writeWhole(vexo::SLAPD_CONF, conf);
        const auto before = etcState();
        const vexo::test::ProgramRun present = runProgram(call);
        EXPECT_EQ(present.status, 0) << present.err;
        EXPECT_EQ(vexo::test::differences(before, etcState()), "");

        ASSERT_EQ(::unlink(vexo::SLAPD_CONF), 0);
        ASSERT_EQ(::mkdir(vexo::SLAPD_CONF, 0755), 0);
        expectOneErrorLine(runProgram(call));
    });
}

// Runs `script` (sh) as process 1 of a PID namespace of its own, so the
// nscd it starts is the only one it sees; its output, and status.
vexo::test::ProgramRun inPidNamespace(const std::string& script)
{
    writeWhole("/run/pidns.sh", script);
    return runProgram({"/usr/bin/unshare", "-p", "-f", "--mount-proc", "/bin/sh", "-eu", "/run/pidns.sh"});
}

TEST(ScriptPrograms, NscdRestartedThroughItsInitScriptAndFlushed)
{
    if (::access("/usr/sbin/nscd", X_OK) != 0)
        FAIL() << "nscd is missing (scripts/packages-test)";
    vexo::test::scriptModeSandbox().run([] {
        vexo::test::installAutoEditScripts();
        const std::string restart = vexo::NSCD_RESTART_SCRIPT;
        // Debian's nscd.conf caches passwd: a lookup leaves an entry that a
        // flush drops; a restart leaves a new daemon.
        const vexo::test::ProgramRun run = inPidNamespace(
            "cached() { /usr/sbin/nscd -g | sed -n '/^passwd cache:/,/^group cache:/p' |"
            " awk '/current number of cached values/ { print $1 }'; }\n"
            "mkdir -p /run/nscd\n"
            "/usr/sbin/nscd\n"
            "old=$(cat /run/nscd/nscd.pid)\n"
            "getent passwd root > /dev/null\n"
            "[ \"$(cached)\" -gt 0 ] && echo cached\n" +
            restart + " flush\n"
            "[ \"$(cached)\" -eq 0 ] && echo flushed\n" +
            restart + " restart\n"
            "new=$(cat /run/nscd/nscd.pid)\n"
            "[ \"$new\" != \"$old\" ] && kill -0 \"$new\" && echo restarted\n"
            "/usr/sbin/nscd -K\n"
            "while /usr/sbin/nscd -g > /dev/null 2>&1; do sleep 0.1; done\n" +
            restart + " restart\n" + restart +
            " flush\n"
            "/usr/sbin/nscd -g > /dev/null 2>&1 || echo 'still stopped'\n");
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(run.out, "cached\nflushed\nrestarted\nstill stopped\n") << run.err;
    });
}

TEST(ScriptPrograms, NscdRestartedThroughSystemd)
{
    Sandbox().overlay("/usr/share").overlay("/usr/bin").run([] {
        vexo::test::installAutoEditScripts();
        ASSERT_EQ(runProgram({"/bin/mkdir", "-p", "/run/systemd/system"}).status, 0);
        vexo::test::installRecorder("/usr/bin/systemctl", "/run/systemctl.log");
        const std::string restart = vexo::NSCD_RESTART_SCRIPT;
        EXPECT_EQ(runProgram({restart, "restart"}).status, 0);
        EXPECT_EQ(vexo::test::recordedRuns("/run/systemctl.log"),
                  std::vector<std::string>{"/usr/bin/systemctl|try-restart|nscd.service|"});
        vexo::test::setExitCode("systemctl", 1);
        expectOneErrorLine(runProgram({restart, "restart"}));
    });
}

TEST(ScriptPrograms, NothingToDoWithoutNscd)
{
    Sandbox().overlay("/usr/share").overlay("/usr/sbin").run([] {
        vexo::test::installAutoEditScripts();
        ASSERT_EQ(::unlink("/usr/sbin/nscd") == 0 || errno == ENOENT, true);
        for (const char* action : {"restart", "flush"}) {
            const vexo::test::ProgramRun run = runProgram({vexo::NSCD_RESTART_SCRIPT, action});
            EXPECT_EQ(run.status, 0) << action << ": " << run.err;
        }
    });
}

// A line added while the switch script edits the file is kept: the script
// finds the file changed before it replaces it and edits the new content
// again. Every fsync of the script waits half a second under strace, the
// time to add the line once the script has read the file.
TEST(ScriptPrograms, ALineAddedDuringTheEditIsKept)
{
    vexo::test::scriptModeSandbox().run([] {
        vexo::test::installAutoEditScripts();
        writeWhole("/etc/nsswitch.conf", "passwd: files\ngroup: files\n");
        const pid_t pid = vexo::test::startQuietly({"/usr/bin/strace", "-f", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                                                    "inject=fsync:delay_enter=500000", vexo::AUTOEDIT_NSS_SCRIPT,
                                                    "--lib_name", "tolvenor", "--cfg_file", "/etc/nsswitch.conf"});
        ASSERT_GT(pid, 0);
        // The new content written beside the file: the script has read it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool written = false;
        while (!written && std::chrono::steady_clock::now() < deadline) {
            for (const std::string& name : vexo::test::temporaryEntriesOf("/etc"))
                written = written || readWhole("/etc/" + name).find("tolvenor") != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(written);
        std::ofstream("/etc/nsswitch.conf", std::ios::app) << "hosts: files\n";
        int status = 0;
        const auto ended = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > ended) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                FAIL() << "the script ran for a minute";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(readWhole("/etc/nsswitch.conf"), "passwd: tolvenor  files\ngroup: tolvenor  files\nhosts: files\n");
        EXPECT_EQ(readWhole("/etc/nsswitch.conf.pre_kiv"), "passwd: files\ngroup: files\nhosts: files\n");
        EXPECT_EQ(vexo::test::temporaryEntriesOf("/etc"), std::vector<std::string>{});
    });
}

// The library's drivers in their default mode over the sandbox's own /etc:
// every step's script succeeds, and the restore gives /etc back.
TEST(ScriptPrograms, ApplyConfigInScriptModeOnTheRealEtc)
{
    vexo::test::scriptModeSandbox().run([] {
        vexo::test::installAutoEditScripts();
        vexo::Props().put("kset.schema", "NULL");
        vexo::Props().put("agentrix.autoedit.nscd", "true");
        vexo::Props().put("agentrix.krb5.autoedit", "false");
        const auto before = etcState();
        try {
            vexo::applyConfig();
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
        const auto edited = etcState();
        for (const char* file : {"/etc/nsswitch.conf.pre_kiv", "/etc/nscd.conf.pre_kiv",
                                 "/etc/pam.d/common-auth.pre_kiv", "/etc/pam.d/common-session.pre_kiv"})
            EXPECT_EQ(edited.count(file), 1u) << file;
        EXPECT_NE(edited.at("/etc/pam.d/common-account").find("pam_tolvenor.so"), std::string::npos);
        EXPECT_EQ(vexo::restoreConfig(), 0);
        EXPECT_EQ(vexo::test::differences(before, etcState()), "");
    });
}

}  // namespace script_programs
