// Post-command hooks: programs an administrator configures to run after a
// tool succeeded. Each is checked like any program run as root, started
// with an empty environment and descriptors 0-2 only, and bounded in time.
#include "cli/cli_common.h"
#include "runtime/cmdexec.h"
#include "runtime/names_keys.h"
#include "runtime/osport.h"
#include "runtime/properties.h"

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace vexo {

namespace {

int configuredTimeout()
{
    const std::string text = Props().get(PN::CLI_HOOK_TIMEOUT, "");
    if (text.empty())
        return 30;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return value < 0 ? -1 : static_cast<int>(std::min<long>(value, INT32_MAX));
}

std::string format(const char* pattern, const std::string& text, int number)
{
    char line[1024];
    std::snprintf(line, sizeof line, pattern, text.c_str(), number);
    return line;
}

}  // namespace

std::string hookOutcome(const std::string& command, const std::string& program, int result, int error)
{
    if (result == -1 && error == ETIMEDOUT)
        return "Post-command-hook " + command + " execute timed out.";
    if (result == -1)
        return "Cannot execute " + program + ": " + std::strerror(error);
    if (WIFEXITED(result))
        return format("Post-command-hook %s exits with %d.", command, WEXITSTATUS(result));
    if (WIFSIGNALED(result))
        return format("Post-command-hook %s terminated by signal %d.", command, WTERMSIG(result));
    if (WIFSTOPPED(result))
        return format("Post-command-hook %s stopped by signal %d.", command, WSTOPSIG(result));
    return format("Post-command-hook %s return status %d.", command, result);
}

PostCommandHook::PostCommandHook(const std::string& hookName, const LoggerPtr& logger, bool verbose)
    : PostCommandHook(hookName, {}, logger, verbose)
{
}

PostCommandHook::PostCommandHook(const std::string& hookName, const std::list<std::string>& extraCommands,
                                 const LoggerPtr& logger, bool verbose)
    : m_timeout(configuredTimeout()),
      m_command(Props().get(PN::CLI_HOOK_PREFIX + hookName, "")),
      m_logger(logger),
      m_verbose(verbose),
      m_extraCommands(extraCommands)
{
}

PostCommandHook::~PostCommandHook()
{
    if (!m_run)
        return;
    std::list<std::string> runList = m_extraCommands;
    if (!m_command.empty() && std::find(runList.begin(), runList.end(), m_command) == runList.end())
        runList.push_back(m_command);
    for (const auto& command : runList) {
        try {
            runCommand(command);
        } catch (const std::exception& e) {
            if (m_logger)
                VEXO_LOG(m_logger, Logger::DEBUG, "Post-command-hook %s failed: %s", command.c_str(), e.what());
        } catch (...) {
            if (m_logger)
                VEXO_LOG(m_logger, Logger::DEBUG, "Post-command-hook %s failed", command.c_str());
        }
    }
}

void PostCommandHook::report(const std::string& text)
{
    if (m_logger)
        VEXO_LOG(m_logger, Logger::DEBUG, "%s", text.c_str());
    if (m_verbose)
        std::cerr << text << '\n';
}

void PostCommandHook::runCommand(const std::string& command)
{
    if (command.empty())
        return;
    // The program word alone is checked, then run by the path the check
    // returns (a followed link gives its real path) with the other words as
    // its arguments.
    ArgV args(command);
    const std::string program = args.cmd();
    const std::string path = program.empty() ? std::string() : FileSecurityCheck(program, false, true, true);
    if (path.empty()) {
        report("Security check failed and Post-command-hook " + command + " will not be executed.");
        return;
    }
    report("Started executing Post-command-hook " + program);
    const int fds[] = {0, 1, 2};
    errno = 0;
    const int result = spawnfv_time(SPAWN_WAIT, 3, fds, path.c_str(), args.argv, m_timeout, 1, 1);
    const int error = errno;
    report(hookOutcome(command, program, result, error));
}

}  // namespace vexo
