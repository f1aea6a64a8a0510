// Text from outside the program (names and paths from the command line,
// lines of the check scripts, answers of servers) as the console shows it:
// a terminal must never receive its escape sequences.
#pragma once

#include <string>

namespace vexo {

// The text with every control byte (below 0x20, and 0x7F) written as
// "\xNN"; line ends and tabs stay, so comments keep their lines.
std::string consoleText(const std::string& text);

// One line: line ends and tabs are written as "\xNN" too.
std::string consoleName(const std::string& text);

}  // namespace vexo
