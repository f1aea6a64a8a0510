// Outside programs of the host configuration: the auto-edit scripts, the
// service scripts (nscd restart, AppArmor's init script) and shell commands
// whose output is wanted. Channel "util.configfiles".
#pragma once

#include <string>
#include <vector>

namespace vexo {

// The installed scripts; none of them is part of the compiled deliverables.
inline constexpr char AUTOEDIT_NSS_SCRIPT[] = "/usr/share/tolvenor/scripts/autoedit_default_nss.pl";
inline constexpr char AUTOEDIT_NSCD_SCRIPT[] = "/usr/share/tolvenor/scripts/autoedit_default_nscd.pl";
inline constexpr char AUTOEDIT_PAM_SCRIPT[] = "/usr/share/tolvenor/scripts/autoedit_default_pam.pl";
inline constexpr char RESTORE_PAM_SCRIPT[] = "/usr/share/tolvenor/scripts/restore_default_pam.pl";
inline constexpr char AUTOEDIT_APPARMOR_SCRIPT[] = "/usr/share/tolvenor/scripts/autoedit_default_apparmor.pl";
inline constexpr char AUTOEDIT_SLAPD_SCRIPT[] = "/usr/share/tolvenor/scripts/autoedit_default_slapd.pl";
inline constexpr char NSCD_RESTART_SCRIPT[] = "/usr/share/tolvenor/bin/nscdrestart.sh";

// Seconds a waiting run allows for a watch time-out of `watchSeconds`: 300
// above 300, else four fifths.
int configWaitTimeout(long watchSeconds);
// The same for "agentrix.watch.death.timeout" (default 600 s).
int configWaitTimeout();
// Element 0 of a script's argument vector: the name after the last "/".
std::string scriptArgv0(const std::string& script);

// Runs a script with standard streams on "/dev/null". Waiting: the raw wait
// status, or -1 (errno ETIMEDOUT) when it outlives configWaitTimeout (it is
// left running and reaped later). Not waiting: the child's pid. -1 when the
// script is missing, not executable or cannot be started.
int RunConfigScript(const std::string& script, const std::string& argument, bool wait);
int RunConfigScript(const std::string& script, const std::vector<std::string>& arguments, bool wait,
                    void (*childSetup)() = nullptr);
// Waits for the script: 0 for a normal exit 0, else the raw status or -1.
int RunAutoEditScript(const std::string& script, const std::vector<std::string>& arguments);
// Runs a shell command and collects its standard output (text up to the
// first zero byte of each chunk read); true when it could be started.
bool RunExternalCmd(const std::string& command, std::string& output);

}  // namespace vexo
