// Script-mode configuration drivers and the hand-over to built-in mode.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "hostconfig/apparmor.h"
#include "hostconfig/auto_edit.h"
#include "hostconfig/builtin_edit.h"
#include "hostconfig/drivers.h"
#include "hostconfig/editor_log.h"
#include "hostconfig/ldap_conf.h"
#include "hostconfig/nscd.h"
#include "hostconfig/nss_edit.h"
#include "hostconfig/pam_edit.h"
#include "hostconfig/scripts.h"
#include "runtime/configfiles.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/setting.h"

namespace vexo {

namespace {

using confedit::configLogger;

constexpr const char* kReactionDatabases[] = {"netgroup", "protocols", "rpc",        "hosts",    "ethers",
                                              "aliases",  "services",  "prof_attr",  "auth_attr", "bootparams",
                                              "netmasks", "printers",  "project",    "networks"};

using confedit::autoEdit;

bool viaBinary() { return Props().getBool("autoedit.via.binary", false); }

std::string plainText(const char* key, const char* def) { return Props().get(key, def); }

std::string ignoreListText() { return plainText("pam.config.program.ignore", "useradd,shadow"); }

bool nscdConfExists()
{
    struct stat st {};
    if (::stat(NSCD_CONF, &st) != 0) {
        VEXO_LOG(configLogger(), Logger::DEBUG, "%s does not exist, skip autoedit for it.", NSCD_CONF);
        return false;
    }
    return true;
}

std::vector<std::string> nssArguments(const std::string& schema)
{
    std::vector<std::string> arguments{"--lib_name", "tolvenor"};
    if (schema != "NULL" && schema != "NULL_AUTO") {
        arguments.emplace_back("--nss_xmaps");
        arguments.push_back(plainText("agentrix.autoedit.nss.xmaps", ""));
    }
    for (const char* database : kReactionDatabases) {
        std::string reaction;
        GetNSSReaction(std::string(database) + ":", reaction);
        if (!reaction.empty()) {
            arguments.push_back(std::string("--") + database + "_reaction");
            arguments.push_back(reaction);
        }
    }
    arguments.emplace_back("--cfg_file");
    arguments.emplace_back(NSSWITCH_CONF);
    return arguments;
}

}  // namespace

void applyConfig()
{
    if (viaBinary()) {
        VEXO_LOG(configLogger(), Logger::DEBUG, "use old autoedit binary code, calling original applyConfig()");
        applyConfig2();
        return;
    }
    const std::string schema = loadSetting("schema");
    int result = 0;
    if (autoEdit("nss", true)) {
        result = RunAutoEditScript(AUTOEDIT_NSS_SCRIPT, nssArguments(schema));
    }
    if (autoEdit("nscd", false) && nscdConfExists()) {
        result |= RunAutoEditScript(AUTOEDIT_NSCD_SCRIPT, {"--cfg_file", NSCD_CONF});
    }
    if (autoEdit("apparmor", true)) {
        result |= DoAppArmorProfilesConfig(false);
    }
    if (RunConfigScript(NSCD_RESTART_SCRIPT, "restart", false) < 0) {
        VEXO_LOG(configLogger(), Logger::WARN, "unable to exec nscd restart script.");
    }
    if (autoEdit("pam", true)) {
        result |= RunAutoEditScript(
            AUTOEDIT_PAM_SCRIPT,
            {"--kiv_pam_lib", PAM_MODULE, "--auth_libs_excluded",
             plainText("pam.config.preceding.authlibs",
                       "pam_allowroot,pam_rootok,pam_rhosts_auth,pam_wheel,pam_listfile,pam_mount,libmapr_pam"),
             "--pam_d_ignored", ignoreListText(), "--pam_d_extra",
             plainText("pam.config.program.check", "ftp,pure-ftpd,vsftpd,wu-ftpd,elevo,sasauth")});
    }
    const int slapd = applySlapdConf();
    if ((result | slapd) != 0) {
        throw SystemException(__FILE__, __LINE__, "met error when run AutoEdit Perl scripts", 0);
    }
}

int restoreConfig()
{
    if (viaBinary()) {
        VEXO_LOG(configLogger(), Logger::DEBUG, "use old autoedit binary code, calling original restoreConfig()");
        return restoreConfig2();
    }
    int result = 0;
    if (autoEdit("pam", true)) {
        result = RunAutoEditScript(RESTORE_PAM_SCRIPT, {"--kiv_pam_lib", PAM_MODULE, "--pam_d_ignored", ignoreListText()});
    }
    if (autoEdit("nss", true)) {
        result |= RunAutoEditScript(AUTOEDIT_NSS_SCRIPT, {"--do_revert", "--cfg_file", NSSWITCH_CONF});
    }
    if (Props().getBool("agentrix.krb5.autoedit", defaultAutoEdit())) {
        result |= restoreSavedKrb5Conf();
    }
    if (autoEdit("apparmor", true)) {
        result |= DoAppArmorProfilesConfig(true);
    }
    if (autoEdit("nscd", true) && nscdConfExists()) {
        const int nscd = RunAutoEditScript(AUTOEDIT_NSCD_SCRIPT, {"--cfg_file", NSCD_CONF, "--do_revert"});
        result |= nscd;
        if (nscd == 0) {
            RestartNscdIfRunning();
        }
    }
    return result;
}

void platformRefreshHook() {}

}  // namespace vexo
