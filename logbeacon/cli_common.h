// Chores the product's command-line tools share: joining arguments for a
// log line, the root check, integer options and agent status codes.
// Messages printed on standard error are also logged at DEBUG on the given
// channel ("cli.common" when none is given).
#pragma once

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

}  // namespace vexo
