// The script-mode drivers over recording stand-ins of the auto-edit
// scripts, the restart script and "/bin/ps"; the krb5.conf restore.
#include <gtest/gtest.h>
#include <unistd.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "hostconfig/builtin_edit.h"
#include "hostconfig/drivers.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "tests/hostconfig/sandbox/hostconfig_sandbox.h"
#include "tests/hostconfig/sandbox/standins.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::awaitRestarts;
using vexo::test::kRestartLog;
using vexo::test::kScriptLog;
using vexo::test::readWhole;
using vexo::test::recordedRuns;
using vexo::test::RecordCapture;
using vexo::test::Sandbox;
using vexo::test::setExitCode;
using vexo::test::writeWhole;

using DriverSettings = std::vector<std::pair<std::string, std::string>>;

const std::string kNss = std::string(vexo::AUTOEDIT_NSS_SCRIPT) + "|";
const std::string kNscd = std::string(vexo::AUTOEDIT_NSCD_SCRIPT) + "|";
const std::string kPam = std::string(vexo::AUTOEDIT_PAM_SCRIPT) +
                         "|--kiv_pam_lib|pam_tolvenor.so|--auth_libs_excluded|pam_allowroot,pam_rootok,"
                         "pam_rhosts_auth,pam_wheel,pam_listfile,pam_mount,libmapr_pam|--pam_d_ignored|"
                         "useradd,shadow|--pam_d_extra|ftp,pure-ftpd,vsftpd,wu-ftpd,elevo,sasauth|";
const std::string kRestorePam =
    std::string(vexo::RESTORE_PAM_SCRIPT) + "|--kiv_pam_lib|pam_tolvenor.so|--pam_d_ignored|useradd,shadow|";
const std::string kAppArmor = std::string(vexo::AUTOEDIT_APPARMOR_SCRIPT) +
                              "|--cfg_files|/etc/apparmor.d/abstractions/authentication "
                              "/etc/apparmor.d/abstractions/nameservice |";
const std::string kSlapd =
    std::string(vexo::AUTOEDIT_SLAPD_SCRIPT) + "|--cfg_file|/etc/tolvenor/openldap/slapd.conf|";
const std::string kNetgroup = "--netgroup_reaction|[NOTFOUND=return] |";

// Stand-ins, the host's files as the row wants them, the settings.
void layHost(const DriverSettings& settings, bool appArmor, bool nscdConf)
{
    vexo::test::installScriptRecorders();
    // nscd "runs" for RestartNscdIfRunning.
    writeWhole("/usr/bin/ps", "#!/bin/sh\necho '    PID TTY          TIME CMD'\necho '   77 ?        00:00:00 nscd'\n");
    ::chmod("/usr/bin/ps", 0755);
    if (appArmor) {
        ::mkdir("/etc/apparmor.d/abstractions", 0755);
        vexo::test::installRecorder("/etc/init.d/apparmor", "/run/apparmor.log");
    }
    if (!nscdConf) {
        ::unlink("/etc/nscd.conf");
    } else {
        writeWhole("/etc/nscd.conf", "enable-cache passwd yes\n");
    }
    for (const auto& [key, value] : settings) {
        if (key == "stored schema") {
            ::mkdir("/var/tolvenor", 0755);
            writeWhole("/var/tolvenor/kset.schema", value);
        } else if (key.rfind("rc.", 0) == 0) {
            setExitCode(key.substr(3), std::stoi(value));
        } else {
            vexo::Props().put(key, value);
        }
    }
}

Sandbox driverSandbox() { return std::move(Sandbox().overlay("/usr/share").overlay("/usr/bin")); }

const DriverSettings kDriverSwitchesOff = {{"agentrix.autoedit.nss", "false"},   {"agentrix.autoedit.nscd", "false"},
                          {"agentrix.autoedit.apparmor", "false"}, {"agentrix.autoedit.pam", "false"},
                          {"agentrix.autoedit.slapd", "false"},    {"agentrix.krb5.autoedit", "false"},
                                      {"kset.schema", "NULL"}};

DriverSettings withSettings(DriverSettings base, const DriverSettings& more)
{
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

struct ApplyRow {
        const char* name;
        DriverSettings settings;
        bool appArmor;
        bool nscdConf;
        std::vector<std::string> runs;
        bool raises;
};

// Runs rows[first, last) of the table.
void runApplyRows(size_t first, size_t last)
{
    const ApplyRow rows[] = {
        {"defaults, auto zone", {{"kset.schema", "NULL_AUTO"}}, false, true,
         {kNss + "--lib_name|tolvenor|" + kNetgroup + "--cfg_file|/etc/nsswitch.conf|", kPam, kSlapd}, false},
        {"no zone", {{"kset.schema", "NULL"}}, false, true,
         {kNss + "--lib_name|tolvenor|" + kNetgroup + "--cfg_file|/etc/nsswitch.conf|", kPam, kSlapd}, false},
        {"empty schema: empty xmaps", {{"stored schema", ""}}, false, true,
         {kNss + "--lib_name|tolvenor|--nss_xmaps||" + kNetgroup + "--cfg_file|/etc/nsswitch.conf|", kPam, kSlapd},
         false},
        {"zone schema, reactions, nscd and AppArmor",
         {{"kset.schema", "ZONE"},
          {"agentrix.autoedit.nss.xmaps", "netgroup,hosts"},
          {"agentrix.autoedit.nss.hosts.reaction", "[NOTFOUND=continue]"},
          {"agentrix.autoedit.nss.networks.reaction", "[UNAVAIL=return]"},
          {"agentrix.autoedit.nscd", "true"}},
         true, true,
         {kNss + "--lib_name|tolvenor|--nss_xmaps|netgroup,hosts|" + kNetgroup +
              "--hosts_reaction|[NOTFOUND=continue] |--networks_reaction|[UNAVAIL=return] |"
              "--cfg_file|/etc/nsswitch.conf|",
          kNscd + "--cfg_file|/etc/nscd.conf|", kAppArmor, kPam, kSlapd},
         false},
        {"nscd on without nscd.conf", {{"kset.schema", "NULL"}, {"agentrix.autoedit.nscd", "true"}}, false, false,
         {kNss + "--lib_name|tolvenor|" + kNetgroup + "--cfg_file|/etc/nsswitch.conf|", kPam, kSlapd}, false},
        {"first script fails: raised after slapd",
         {{"kset.schema", "NULL"}, {"rc.autoedit_default_nss.pl", "1"}}, false, true,
         {kNss + "--lib_name|tolvenor|" + kNetgroup + "--cfg_file|/etc/nsswitch.conf|", kPam, kSlapd}, true},
        {"only slapd fails", {{"kset.schema", "NULL"}, {"rc.autoedit_default_slapd.pl", "2"}}, false, true,
         {kNss + "--lib_name|tolvenor|" + kNetgroup + "--cfg_file|/etc/nsswitch.conf|", kPam, kSlapd}, true},
        {"every switch off", kDriverSwitchesOff, true, true, {}, false},
        {"built-in mode", withSettings(kDriverSwitchesOff, {{"autoedit.via.binary", "true"}}), true, true, {}, false},
    };
    for (size_t i = first; i < last && i < std::size(rows); ++i) {
        const ApplyRow& row = rows[i];
        SCOPED_TRACE(row.name);
        driverSandbox().run([&] {
            layHost(row.settings, row.appArmor, row.nscdConf);
            bool raised = false;
            try {
                vexo::applyConfig();
            } catch (const vexo::SystemException& e) {
                raised = true;
                EXPECT_NE(std::string(e.what()).find("met error when run AutoEdit Perl scripts"), std::string::npos) << e.what();
                EXPECT_EQ(e.rc(), 0);
            }
            EXPECT_EQ(raised, row.raises);
            EXPECT_EQ(recordedRuns(kScriptLog), row.runs);
            // The restart script is started whatever the switches say.
            EXPECT_EQ(awaitRestarts(1), std::vector<std::string>{std::string(vexo::NSCD_RESTART_SCRIPT) + "|restart|"});
        });
    }
}

// Argument lists by schema, reactions and switches.
TEST(ScriptDrivers, ApplyConfigArguments) { runApplyRows(0, 5); }

// The exception after the last step, switches off, built-in mode.
TEST(ScriptDrivers, ApplyConfigFailuresAndSwitches) { runApplyRows(5, 9); }

TEST(ScriptDrivers, RestoreConfigTable)
{
    const std::string nss = kNss + "--do_revert|--cfg_file|/etc/nsswitch.conf|";
    const std::string nscd = kNscd + "--cfg_file|/etc/nscd.conf|--do_revert|";
    const struct {
        const char* name;
        DriverSettings settings;
        bool appArmor;
        bool nscdConf;
        std::vector<std::string> runs;
        bool failed;
        size_t restarts;
    } rows[] = {
        {"defaults", {}, true, true, {kRestorePam, nss, kAppArmor + "--do_revert|", nscd}, false, 1},
        {"failing nscd script: no restart", {{"rc.autoedit_default_nscd.pl", "1"}}, false, true,
         {kRestorePam, nss, nscd}, true, 0},
        {"failing PAM script", {{"rc.restore_default_pam.pl", "3"}}, false, true, {kRestorePam, nss, nscd}, true, 1},
        {"no nscd.conf", {}, false, false, {kRestorePam, nss}, false, 0},
        {"every switch off", kDriverSwitchesOff, true, true, {}, false, 0},
        {"built-in mode", withSettings(kDriverSwitchesOff, {{"autoedit.via.binary", "true"}}), true, true, {}, false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        driverSandbox().run([&] {
            layHost(row.settings, row.appArmor, row.nscdConf);
            const int result = vexo::restoreConfig();
            EXPECT_EQ(result != 0, row.failed) << result;
            EXPECT_EQ(recordedRuns(kScriptLog), row.runs);
            EXPECT_EQ(awaitRestarts(row.restarts).size(), row.restarts);
            if (row.restarts == 0) {
                ::usleep(200 * 1000);
                EXPECT_EQ(readWhole(kRestartLog), "");
            }
        });
    }
}

// A restore never deletes a krb5.conf that has no saved copy: it may be
// the administrator's own.
TEST(Krb5Restore, WithoutSavedCopyTheFileStays)
{
    for (const bool builtIn : {false, true}) {
        SCOPED_TRACE(builtIn ? "built-in" : "script mode");
        driverSandbox().run([&] {
            layHost(withSettings(kDriverSwitchesOff, {{"agentrix.krb5.autoedit", "true"}, {"autoedit.via.binary", builtIn ? "true" : "false"}}),
                    false, false);
            RecordCapture capture("util.configfiles", vexo::Logger::INFO);
            writeWhole("/etc/krb5.conf", "[libdefaults]\n default_realm = ADMIN.EXAMPLE\n");
            EXPECT_EQ(vexo::restoreConfig(), 0);
            EXPECT_EQ(readWhole("/etc/krb5.conf"), "[libdefaults]\n default_realm = ADMIN.EXAMPLE\n");
            EXPECT_EQ(RecordCapture::count("/etc/krb5.conf has no saved configuration, left in place"), 1u);

            writeWhole("/etc/krb5.conf.pre_kiv", "[libdefaults]\n default_realm = SAVED.EXAMPLE\n");
            EXPECT_EQ(vexo::restoreConfig(), 0);
            EXPECT_EQ(readWhole("/etc/krb5.conf"), "[libdefaults]\n default_realm = SAVED.EXAMPLE\n");
            EXPECT_NE(::access("/etc/krb5.conf.pre_kiv", F_OK), 0);
        });
    }
}

}  // namespace
