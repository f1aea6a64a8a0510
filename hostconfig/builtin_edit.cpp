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

// What the apply reports at its end, as the scripts do by their exit
// status: the PAM files the editor left alone because its lines would have
// had no place to work, and the files whose edit failed (not written, or
// the file kept changing while it was edited).
struct ApplyReport {
    std::vector<std::string> leftAlone;
    std::vector<std::string> failed;
};

void editPam(const std::string& path, int type, bool makeSymlink, ApplyReport& report)
{
    PAMModifier modifier(path.c_str(), type, makeSymlink);
    const int status = modifier.process(ProcessPAM_D_File);
    if (status == EDIT_IGNORED) {
        report.leftAlone.push_back(path);
    } else if (status == EDIT_FAILED && !modifier.getFileName().empty()) {
        report.failed.push_back(path);
    }
}

std::string joinPaths(const std::vector<std::string>& paths)
{
    std::string names;
    for (const std::string& path : paths) {
        names += (names.empty() ? "" : ", ") + path;
    }
    return names;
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

void editCheckList(const ValueList& checkList, bool (*takesStack)(const std::string&), ApplyReport& report)
{
    for (const std::string& name : checkList) {
        const std::string path = kPamDir + name;
        if (exists(path) && !takesStack(path)) {
            // A service that includes common-auth gets this system's auth
            // line from there, behind the gates above the include; one of
            // its own would end the stack before the checks below it
            // (vsftpd's pam_shells).
            editPam(path, fileContainsWord(path, "common-auth") ? 5 : 0, false, report);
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

void editEveryPamFile(const ValueList& ignoreList, ApplyReport& report)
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
        editPam(path, perFileType(name), false, report);
    }
}

void applyPam(ApplyReport& report)
{
    const std::shared_ptr<const ValueList> ignoreList =
        Props().getValueList("pam.config.program.ignore", "useradd,shadow");
    const std::shared_ptr<const ValueList> checkList =
        Props().getValueList("pam.config.program.check", "ftp,pure-ftpd,vsftpd,wu-ftpd,elevo,sasauth");
    const std::string dir = kPamDir;
    if (exists(dir + "system-auth")) {
        editPam(dir + "system-auth", 0, true, report);
        if (exists(dir + "password-auth")) {
            editPam(dir + "password-auth", 0, true, report);
        }
        if (exists(dir + "su")) {
            editPam(dir + "su", 7, false, report);
        }
        editCheckList(*checkList, takesSystemAuth, report);
    } else if (exists(dir + "common-auth")) {
        editPam(dir + "common-auth", 1, false, report);
        const std::pair<const char*, int> rest[] = {
            {"common-account", 2}, {"common-password", 4}, {"common-session", 3}, {"su", 7}};
        for (const auto& [name, type] : rest) {
            if (exists(dir + name)) {
                editPam(dir + name, type, false, report);
            }
        }
        editCheckList(*checkList, takesCommonStack, report);
    } else if (!exists(dir)) {
        PAMModifier modifier(kPamConf, 0, false);
        if (modifier.process(ProcessPAMFile) == EDIT_FAILED && !modifier.getFileName().empty()) {
            report.failed.push_back(kPamConf);
        }
    } else {
        editEveryPamFile(*ignoreList, report);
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
    ApplyReport report;
    if (autoEdit("nss", true)) {
        FileModifier modifier(NSSWITCH_CONF, nullptr, false);
        if (modifier.apply(DoNSSConfig) == EDIT_FAILED) {
            report.failed.push_back(NSSWITCH_CONF);
        }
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
        applyPam(report);
    }
    std::string problems;
    if (!report.failed.empty()) {
        problems = "Cannot edit " + joinPaths(report.failed);
    }
    if (!report.leftAlone.empty()) {
        problems += (problems.empty() ? "" : "; ") + std::string("PAM files left without the lines of ") +
                    PAM_MODULE + ": " + joinPaths(report.leftAlone);
    }
    if (!problems.empty()) {
        throw SystemException(__FILE__, __LINE__, problems, 0);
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
