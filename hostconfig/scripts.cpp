// Starting outside programs for the host configuration editors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hostconfig/editor_log.h"
#include "hostconfig/file_guards.h"
#include "hostconfig/scripts.h"
#include "runtime/log.h"
#include "runtime/osport.h"
#include "runtime/properties.h"

namespace vexo {

namespace {

using confedit::configLogger;

constexpr int kMaxWaitSeconds = 300;

// The child's standard descriptors, closed in the parent after the start.
struct ChildStreams {
    FileDescriptor in{::open("/dev/null", O_RDONLY | O_CLOEXEC)};
    FileDescriptor out{::open("/dev/null", O_WRONLY | O_CLOEXEC)};
    FileDescriptor err{out.get() >= 0 ? ::fcntl(out.get(), F_DUPFD_CLOEXEC, 0) : -1};
};

int runScript(const std::string& script, const std::vector<std::string>& arguments, bool wait,
              void (*childSetup)(), const std::string& logArguments, bool single)
{
    struct stat st {};
    if (::stat(script.c_str(), &st) != 0) {
        VEXO_LOG(configLogger(), Logger::DEBUG, "Can't find %s config script", script.c_str());
        return -1;
    }
    std::vector<std::string> words;
    words.reserve(arguments.size() + 1);
    words.push_back(scriptArgv0(script));
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    ChildStreams streams;
    const int timeout = wait ? configWaitTimeout() : -1;
    VEXO_LOG(configLogger(), Logger::DEBUG,
             single ? "RunConfigScript: Running %s: arg: %s, wait %d, configWaitTimeout %d\n"
                    : "RunConfigScript: Running %s: args: %s, wait %d, configWaitTimeout %d\n",
             script.c_str(), logArguments.c_str(), wait ? 1 : 0, timeout);
    const int fds[3] = {streams.in.get(), streams.out.get(), streams.err.get()};
    return spawnfv_time_cb(wait ? 0 : 1, 3, fds, script.c_str(), argv.data(), timeout, 0, 0, childSetup);
}

}  // namespace

int configWaitTimeout(long watchSeconds)
{
    if (watchSeconds > kMaxWaitSeconds) {
        return kMaxWaitSeconds;
    }
    return static_cast<int>(4 * watchSeconds / 5);
}

int configWaitTimeout() { return configWaitTimeout(Props().getTime("agentrix.watch.death.timeout", 's', 600)); }

std::string scriptArgv0(const std::string& script)
{
    const size_t slash = script.rfind('/');
    return slash == std::string::npos ? script : script.substr(slash + 1);
}

int RunConfigScript(const std::string& script, const std::string& argument, bool wait)
{
    return runScript(script, {argument}, wait, nullptr, argument, true);
}

int RunConfigScript(const std::string& script, const std::vector<std::string>& arguments, bool wait,
                    void (*childSetup)())
{
    std::string logArguments;
    for (const std::string& argument : arguments) {
        logArguments += argument + " ";
    }
    return runScript(script, arguments, wait, childSetup, logArguments, false);
}

int RunAutoEditScript(const std::string& script, const std::vector<std::string>& arguments)
{
    const int status = RunConfigScript(script, arguments, true);
    const int signal = status & 0x7f;
    const int code = (status >> 8) & 0xff;
    VEXO_LOG(configLogger(), Logger::DEBUG, "run script %s , it returns %d(%d)", script.c_str(), signal == 0 ? 1 : 0,
             code);
    return signal == 0 && code == 0 ? 0 : status;
}

bool RunExternalCmd(const std::string& command, std::string& output)
{
    output.clear();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        VEXO_LOG(configLogger(), Logger::TRACE, "Failed to open pipe: %s", command.c_str());
        return false;
    }
    constexpr size_t kChunk = 1023;
    char buffer[kChunk + 1];
    for (;;) {
        const size_t got = std::fread(buffer, 1, kChunk, pipe);
        buffer[got] = '\0';
        output.append(buffer, std::strlen(buffer));
        if (got != kChunk) {
            break;
        }
    }
    if (::pclose(pipe) == -1) {
        VEXO_LOG(configLogger(), Logger::TRACE, "Failed to close pipe: %s", command.c_str());
    }
    return true;
}

}  // namespace vexo
