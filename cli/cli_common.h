// Chores the product's command-line tools share: joining arguments for a
// log line, the root check, integer options and agent status codes.
// Messages printed on standard error are also logged at DEBUG on the given
// channel ("cli.common" when none is given).
#pragma once

#include "runtime/log.h"

#include <istream>
#include <list>
#include <ostream>
#include <string>

namespace vexo {

// The arguments after the program name joined with blanks; empty ones and
// ones holding a blank or tab are put in double quotes. "(none)" when there
// are none.
std::string joinArguments(int argc, const char* const* argv);

// 0 when the real uid is 0; else prints "Error: <tool> may only be run by
// root." and returns 9.
int rootCheck(const char* loggerName = nullptr);

// 0 when value is an integer (one leading '-', then digits only); else
// prints the refusal and returns 7.
int validateIntValue(const std::string& value, const std::string& option, const char* loggerName = nullptr);

// True for the agent status codes that mean the agent answered.
bool isAgentReachable(int code);

// Online processors as the operating system reports them.
int onlineProcessorCount();

// True when the machine is joined. When it is not, says so on out (when
// given and in a good state) and logs it at ERROR.
bool machineJoined(const LoggerPtr& logger, std::ostream* out);

// The user's principal name as the agent knows it, or "" (also when the
// agent cannot be asked).
std::string GetUserUPN(const std::string& user);

// Agent status codes: 0 connected, 1 session failed, 2 starting (lock held),
// 3 down (lock free), 4 other failure, 5 no computer object, 6 computer
// account disabled, 7 the lock file could not be examined.
int getAgentStatus();
// The name of the current status ("connected", "disconnected", "starting",
// "down", "<unavailable>").
std::string agentStatusName();
// The name of a status code.
std::string agentStatusName(int code);

// Switches the root logger to DEBUG unless it already logs DEBUG.
void enableDebugLogging();

// The reading side of a child program's output.
struct OutputPump {
    LoggerPtr logger;
    int mode = 0;
    std::istream* in = nullptr;
};

// Relays the pump's lines until end of file or an error, by mode: 0 DEBUG
// (and standard error when echo is set), 1 DEBUG and standard output, 2 DEBUG
// and standard error, 3 INFO and standard error, others dropped.
void output(OutputPump& pump, bool echo);

// Stream manipulators applied to a pump's input stream.
inline OutputPump& operator>>(OutputPump& pump, std::istream& (*manipulator)(std::istream&))
{
    manipulator(*pump.in);
    return pump;
}
inline OutputPump& operator>>(OutputPump& pump, std::ios_base& (*manipulator)(std::ios_base&))
{
    manipulator(*pump.in);
    return pump;
}

// The world-writable check of the runtime, under the tools' name.
int worldWritableCheck(const std::string& path);

// The post-command hooks of one tool run: the hook configured under
// "cli.hook.<name>" and any extra commands run when the object is destroyed,
// if the tool's result was 0.
class PostCommandHook {
public:
    PostCommandHook(const std::string& hookName, const LoggerPtr& logger, bool verbose);
    PostCommandHook(const std::string& hookName, const std::list<std::string>& extraCommands,
                    const LoggerPtr& logger, bool verbose);
    ~PostCommandHook();
    PostCommandHook(const PostCommandHook&) = delete;
    PostCommandHook& operator=(const PostCommandHook&) = delete;

    void setResult(int value) { m_run = value == 0; }
    // Runs one hook command (program and blank-separated arguments).
    void runCommand(const std::string& command);

    int timeout() const { return m_timeout; }
    const std::string& command() const { return m_command; }

private:
    void report(const std::string& text);

    bool m_run = false;
    int m_timeout = 30;
    std::string m_command;
    LoggerPtr m_logger;
    bool m_verbose = false;
    std::list<std::string> m_extraCommands;
};

// The outcome line of a hook from spawnfv_time's result (the raw wait
// status, or -1 with errno).
std::string hookOutcome(const std::string& command, const std::string& program, int result, int error);

}  // namespace vexo
