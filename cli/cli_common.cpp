#include "cli/cli_common.h"

#include "runtime/cli_report.h"
#include "runtime/log.h"
#include "runtime/osport.h"

#include <errno.h>
#include <unistd.h>

namespace vexo {

namespace {

LoggerPtr channel(const char* loggerName)
{
    return Logger::GetThreadPrivateLogger(loggerName != nullptr && loggerName[0] != '\0' ? loggerName
                                                                                          : "cli.common");
}

}  // namespace

std::string joinArguments(int argc, const char* const* argv)
{
    std::string joined;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i] != nullptr ? argv[i] : "";
        if (!joined.empty())
            joined += ' ';
        if (word.empty() || word.find_first_of(" \t") != std::string::npos)
            joined += '"' + word + '"';
        else
            joined += word;
    }
    return argc > 1 ? joined : "(none)";
}

int rootCheck(const char* loggerName)
{
    if (getuid() == 0)
        return 0;
    if (program_invocation_short_name == nullptr || program_invocation_short_name[0] == '\0')
        detect_progname();
    reportLine(channel(loggerName), "Error: %s may only be run by root.", program_invocation_short_name);
    return 9;
}

int validateIntValue(const std::string& value, const std::string& option, const char* loggerName)
{
    const std::string digits = value.starts_with('-') ? value.substr(1) : value;
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos)
        return 0;
    reportLine(channel(loggerName), "%s option requires a valid integer value: %s is not allowed", option.c_str(),
                value.c_str());
    return 7;
}

bool isAgentReachable(int code) { return code == 0 || code == 1 || code == 5 || code == 6; }

int onlineProcessorCount() { return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)); }

}  // namespace vexo
