// AppArmor abstraction editing and restart.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "hostconfig/apparmor.h"
#include "hostconfig/conf_util.h"
#include "hostconfig/edit_stream.h"
#include "hostconfig/editor_log.h"
#include "hostconfig/file_guards.h"
#include "hostconfig/file_modifier.h"
#include "hostconfig/line_tests.h"
#include "hostconfig/pam_edit.h"
#include "hostconfig/scripts.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

using confedit::configLogger;

constexpr char kBootInitScript[] = "/etc/init.d/boot.apparmor";
constexpr char kInitScript[] = "/etc/init.d/apparmor";
constexpr char kSystemctl[] = "/bin/systemctl";

bool isExecutable(const char* path) { return ::access(path, X_OK) == 0; }

std::shared_ptr<const ValueList> profileNames()
{
    return Props().getValueList("apparmor.config.profiles", "authentication,nameservice");
}

}  // namespace

bool GetAppArmorInfo(std::string& profileDir, std::string& initScript, std::string& systemctl)
{
    struct stat st {};
    if (::stat(APPARMOR_PROFILE_DIR, &st) != 0) {
        VEXO_LOG(configLogger(), Logger::DEBUG,
                 "Profile dir \"%s\" does not exist, apparmor might not be installed, skipping....",
                 APPARMOR_PROFILE_DIR);
        return false;
    }
    std::string init;
    std::string ctl;
    if (isExecutable(kBootInitScript)) {
        init = kBootInitScript;
    } else if (isExecutable(kInitScript)) {
        init = kInitScript;
    } else {
        VEXO_LOG(configLogger(), Logger::DEBUG, "Apparmor init script does not exist");
        if (!isExecutable(kSystemctl)) {
            VEXO_LOG(configLogger(), Logger::DEBUG,
                     "Systemd does not exist, apparmor might not be installed, skipping....");
            return false;
        }
        const std::string command =
            std::string(kSystemctl) + " list-unit-files | /bin/grep -i apparmor.service > /dev/null";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) {
            VEXO_LOG(configLogger(), Logger::DEBUG, "Cannot open pipe with command `%s`", command.c_str());
            return false;
        }
        const int status = ::pclose(pipe);
        if (status != 0) {
            VEXO_LOG(configLogger(), Logger::DEBUG,
                     "Cannot grep apparmor.service from systemctl output, pclose return %d. apparmor might not be "
                     "installed, skipping....",
                     status);
            return false;
        }
        ctl = kSystemctl;
    }
    profileDir = APPARMOR_PROFILE_DIR;
    initScript = init;
    systemctl = ctl;
    return true;
}

bool HasAppArmorInclude(const std::string& line)
{
    return startsWith(line, "#include ", true, false) && line.find(APPARMOR_INCLUDE) != std::string::npos;
}

int ProcessAppArmorProfiles(FileModifier& modifier)
{
    const std::string file = modifier.getRealPath();
    confedit::EditFiles files;
    if (!files.open(file, modifier.getCreateWhenMissing())) {
        VEXO_LOG(configLogger(), Logger::WARN, "Unable to read file permission of %s - skipping", file.c_str());
        return EDIT_FAILED;
    }
    for (std::string line; std::getline(files.in, line);) {
        if (HasAppArmorInclude(line)) {
            VEXO_LOG(configLogger(), Logger::DEBUG, "%s OK", file.c_str());
            files.close();
            return files.postProcess(EDIT_UNCHANGED, file);
        }
    }
    files.rewind();
    for (std::string line; std::getline(files.in, line);) {
        files.copyStream << line << '\n';
        files.newStream << line << '\n';
    }
    files.newStream << PAM_HEADER_LINE << '\n'
                    << "  # tolvenor name service and authentication\n"
                    << "  #include " << APPARMOR_INCLUDE << '\n';
    const int status = files.postProcess(files.close() ? EDIT_CHANGED : EDIT_FAILED, file);
    if (status == EDIT_FAILED) {
        VEXO_LOG(configLogger(), Logger::ERROR,
                 "Modify %s operation failed.Please manually edit %s and append line \"#include "
                 "<abstractions/tolvenor>\". This is required to allow pam and nss programs to use Felstrand.",
                 file.c_str(), file.c_str());
        return EDIT_FAILED;
    }
    return EDIT_CHANGED;
}

int restoreAppArmorProfFiles(const std::string& path)
{
    std::string tempName;
    std::ofstream out;
    if (!createTempStream(path, tempName, out, false)) {
        VEXO_LOG(configLogger(), Logger::DEBUG, "Unable to read file permission for file %s - skipping",
                 path.c_str());
        return -1;
    }
    AutoFileDelete guard(tempName);
    std::istringstream in;
    confedit::FileVersion version;
    confedit::openEditInput(in, path, &version);
    bool dropped = false;
    for (std::string line; std::getline(in, line);) {
        const bool ours = HasAppArmorInclude(line) ||
                          (isCommentLine(line) && (line.find("Vorantis") != std::string::npos ||
                                                   line.find("tolvenor") != std::string::npos));
        if (ours) {
            dropped = true;
            continue;
        }
        out << line << '\n';
    }
    const int result = confedit::finishRestore(in, out, tempName, guard, path, version, dropped);
    // An unreadable file or a copy that could not be written leaves the
    // file as it was.
    return result == -2 ? 0 : result;
}

int DoAppArmorProfilesConfig(bool revert)
{
    std::string dir;
    std::string init;
    std::string ctl;
    if (!GetAppArmorInfo(dir, init, ctl)) {
        VEXO_LOG(configLogger(), Logger::DEBUG, "Cannot find apparmor, it may not be installed. Do nothing.");
        return 0;
    }
    std::string files;
    for (const std::string& name : *profileNames()) {
        files += dir + name + " ";
    }
    if (files.empty()) {
        VEXO_LOG(configLogger(), Logger::DEBUG, "Have no apparmor file need to edit. Do nothing");
        return 0;
    }
    std::vector<std::string> arguments{"--cfg_files", files};
    if (revert) {
        arguments.emplace_back("--do_revert");
    }
    return RunAutoEditScript(AUTOEDIT_APPARMOR_SCRIPT, arguments);
}

void DoAppArmorProfilesConfig2()
{
    std::string dir;
    std::string init;
    std::string ctl;
    if (!GetAppArmorInfo(dir, init, ctl)) {
        VEXO_LOG(configLogger(), Logger::DEBUG, "Cannot find apparmor, it may not be installed. Do nothing.");
        return;
    }
    bool changed = false;
    for (const std::string& name : *profileNames()) {
        FileModifier modifier((dir + name).c_str(), nullptr, false);
        changed = modifier.apply(ProcessAppArmorProfiles) == EDIT_CHANGED || changed;
    }
    if (changed) {
        RestartAppArmor(init, ctl);
    }
}

void RestoreAppArmorProfilesConfig2()
{
    std::string dir;
    std::string init;
    std::string ctl;
    if (!GetAppArmorInfo(dir, init, ctl)) {
        return;
    }
    for (const std::string& name : *profileNames()) {
        FileModifier modifier((dir + name).c_str(), nullptr, false);
        modifier.restoreConfig(restoreAppArmorProfFiles);
    }
    RestartAppArmor(init, ctl);
}

void RestartAppArmor(const std::string& initScript, const std::string& systemctl)
{
    if (!systemctl.empty()) {
        std::string output;
        RunExternalCmd(systemctl + " restart apparmor.service", output);
        return;
    }
    RunConfigScript(initScript, "restart", true);
}

}  // namespace vexo
