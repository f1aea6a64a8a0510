// Built-in apply and restore of the host configuration.
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hostconfig/apparmor.h"
#include "hostconfig/auto_edit.h"
#include "hostconfig/builtin_edit.h"
#include "hostconfig/conf_util.h"
#include "hostconfig/edit_stream.h"
#include "hostconfig/editor_log.h"
#include "hostconfig/file_modifier.h"
#include "hostconfig/line_tests.h"
#include "hostconfig/nscd.h"
#include "hostconfig/nss_edit.h"
#include "hostconfig/pam_edit.h"
#include "hostconfig/scripts.h"
#include "runtime/configfiles.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

using confedit::configLogger;

constexpr char kPamDir[] = "/etc/pam.d/";
constexpr char kPamConf[] = "/etc/pam.conf";

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

using confedit::autoEdit;

// PAM files the editor left alone because its lines would have had no
// place to work; the apply reports them at its end.
using LeftAlone = std::vector<std::string>;

void editPam(const std::string& path, int type, bool makeSymlink, LeftAlone& leftAlone)
{
    PAMModifier modifier(path.c_str(), type, makeSymlink);
    if (modifier.process(ProcessPAM_D_File) == EDIT_IGNORED) {
        leftAlone.push_back(path);
    }
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// "system-auth" named on a live line, first as "service=system-auth".
bool takesSystemAuth(const std::string& path)
{
    std::istringstream in;
    confedit::openEditInput(in, path);
    for (std::string line; std::getline(in, line);) {
        if (isCommentLine(line)) {
            continue;
        }
        if (containsWord(line, "service=system-auth", WORD_START | WORD_END) ||
            containsWord(line, "system-auth", WORD_START | WORD_END)) {
            return true;
        }
    }
    return false;
}

bool takesCommonStack(const std::string& path)
{
    for (const char* word : {"common-auth", "common-account", "common-password", "common-session"}) {
        if (!fileContainsWord(path, word)) {
            return false;
        }
    }
    return true;
}

void editCheckList(const ValueList& checkList, bool (*takesStack)(const std::string&), LeftAlone& leftAlone)
{
    for (const std::string& name : checkList) {
        const std::string path = kPamDir + name;
        if (exists(path) && !takesStack(path)) {
            editPam(path, 0, false, leftAlone);
        }
    }
}

int perFileType(const std::string& name)
{
    if (name == "rsh") {
        return 5;
    }
    if (name == "su") {
        return 6;
    }
    if (name == "passwd") {
        return 8;
    }
    return 0;
}

void editEveryPamFile(const ValueList& ignoreList, LeftAlone& leftAlone)
{
    DirHandle dir(::opendir(kPamDir));
    if (!dir) {
        const int err = errno;
        throw NotFoundException(__FILE__, __LINE__,
                                stringPrintf("Cannot open directory %s", kPamDir) + ": " + std::strerror(err), err);
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        bool ignored = false;
        for (const std::string& skip : ignoreList) {
            ignored = ignored || skip == name;
        }
        const std::string path = kPamDir + name;
        if (ignored || path.find(SAVED_CONFIG_SUFFIX) != std::string::npos ||
            path.find(".temp.") != std::string::npos) {
            continue;
        }
        editPam(path, perFileType(name), false, leftAlone);
    }
}

void applyPam(LeftAlone& leftAlone)
{
    const std::shared_ptr<const ValueList> ignoreList =
        Props().getValueList("pam.config.program.ignore", "useradd,shadow");
    const std::shared_ptr<const ValueList> checkList =
        Props().getValueList("pam.config.program.check", "ftp,pure-ftpd,vsftpd,wu-ftpd,elevo,sasauth");
    const std::string dir = kPamDir;
    if (exists(dir + "system-auth")) {
        editPam(dir + "system-auth", 0, true, leftAlone);
        if (exists(dir + "password-auth")) {
            editPam(dir + "password-auth", 0, true, leftAlone);
        }
        if (exists(dir + "su")) {
            editPam(dir + "su", 7, false, leftAlone);
        }
        editCheckList(*checkList, takesSystemAuth, leftAlone);
    } else if (exists(dir + "common-auth")) {
        editPam(dir + "common-auth", 1, false, leftAlone);
        const std::pair<const char*, int> rest[] = {
            {"common-account", 2}, {"common-password", 4}, {"common-session", 3}, {"su", 7}};
        for (const auto& [name, type] : rest) {
            if (exists(dir + name)) {
                editPam(dir + name, type, false, leftAlone);
            }
        }
        editCheckList(*checkList, takesCommonStack, leftAlone);
    } else if (!exists(dir)) {
        PAMModifier modifier(kPamConf, 0, false);
        modifier.process(ProcessPAMFile);
    } else {
        editEveryPamFile(*ignoreList, leftAlone);
    }
}

int restorePam()
{
    int result = 0;
    if (DirHandle dir{::opendir(kPamDir)}) {
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            PAMModifier modifier((kPamDir + name).c_str(), 0, false);
            const int value = modifier.restoreConfig(restorePAMFile);
            if (value != 0) {
                result = value;
            }
        }
    }
    if (exists(kPamConf)) {
        PAMModifier modifier(kPamConf, 0, false);
        result = modifier.restoreConfig(restorePAMFile);
    }
    return result;
}

}  // namespace

int restoreSavedKrb5Conf()
{
    const std::string saved = std::string(KRB5_CONF) + SAVED_CONFIG_SUFFIX;
    if (!exists(saved) && exists(KRB5_CONF)) {
        VEXO_LOG(configLogger(), Logger::INFO, "%s has no saved configuration, left in place", KRB5_CONF);
    }
    return restoreBackupFile(saved, false);
}

void applyConfig2()
{
    if (autoEdit("nss", true)) {
        FileModifier modifier(NSSWITCH_CONF, nullptr, false);
        modifier.apply(DoNSSConfig);
    }
    if (autoEdit("nscd", false)) {
        FileModifier modifier(NSCD_CONF, nullptr, false);
        modifier.apply(DoNSCDConfig);
    }
    if (autoEdit("apparmor", true)) {
        DoAppArmorProfilesConfig2();
    }
    if (RunConfigScript(NSCD_RESTART_SCRIPT, "restart", false) < 0) {
        VEXO_LOG(configLogger(), Logger::WARN, "unable to exec nscd restart script.");
    }
    if (autoEdit("pam", true)) {
        LeftAlone leftAlone;
        applyPam(leftAlone);
        if (!leftAlone.empty()) {
            std::string names;
            for (const std::string& path : leftAlone) {
                names += (names.empty() ? "" : ", ") + path;
            }
            throw SystemException(__FILE__, __LINE__,
                                  std::string("PAM files left without the lines of ") + PAM_MODULE + ": " + names, 0);
        }
    }
}

int restoreConfig2()
{
    int result = 0;
    if (autoEdit("pam", true)) {
        result = restorePam();
    }
    if (autoEdit("nss", true)) {
        FileModifier modifier(NSSWITCH_CONF, nullptr, false);
        const int value = modifier.restoreConfig(restoreNSSFile);
        if (value != 0) {
            result = value;
        }
    }
    if (Props().getBool("agentrix.krb5.autoedit", defaultAutoEdit())) {
        const int value = restoreSavedKrb5Conf();
        if (value != 0) {
            result = value;
        }
    }
    if (autoEdit("apparmor", true)) {
        RestoreAppArmorProfilesConfig2();
    }
    FileModifier nscd(NSCD_CONF, nullptr, false);
    if (autoEdit("nscd", true) && nscd.hasBackup()) {
        VEXO_LOG(configLogger(), Logger::DEBUG, "restore nscd config with backup file %s",
                 nscd.backupName().c_str());
        if (nscd.restoreConfig(nullptr) != 0) {
            result = 1;
        } else {
            RestartNscdIfRunning();
        }
    }
    return result;
}

}  // namespace vexo
