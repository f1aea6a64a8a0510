#include "logbeacon/cli_common.h"

#include "util/log.h"
#include "util/osport.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

namespace vexo {

namespace {

LoggerPtr channel(const char* loggerName)
{
    return Logger::GetThreadPrivateLogger(loggerName != nullptr && loggerName[0] != '\0' ? loggerName
                                                                                          : "cli.common");
}

void reportError(const char* loggerName, const char* format, ...) __attribute__((format(printf, 2, 3)));
void reportError(const char* loggerName, const char* format, ...)
{
    char text[Logger::RECORD_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    fprintf(stderr, "%s\n", text);
    fflush(stderr);
    VEXO_LOG(channel(loggerName), Logger::DEBUG, "%s", text);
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
    reportError(loggerName, "Error: %s may only be run by root.", program_invocation_short_name);
    return 9;
}

int validateIntValue(const std::string& value, const std::string& option, const char* loggerName)
{
    const std::string digits = value.starts_with('-') ? value.substr(1) : value;
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos)
        return 0;
    reportError(loggerName, "%s option requires a valid integer value: %s is not allowed", option.c_str(),
                value.c_str());
    return 7;
}

bool isAgentReachable(int code) { return code == 0 || code == 1 || code == 5 || code == 6; }

int onlineProcessorCount() { return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)); }

}  // namespace vexo
