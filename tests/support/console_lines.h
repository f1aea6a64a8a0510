// What a command-line program left on its console, checked the way the
// hostile-input tables state it: one line standard error must hold (or an
// empty standard error), one line standard output must hold, and no escape
// byte a terminal could act on.
#pragma once

#include <string>

namespace vexo::test {

// True when `text` holds `line` as one whole line.
bool holdsLine(const std::string& text, const std::string& line);

// Adds a failure for each expectation the output misses: `errLine` ""
// means standard error must be empty, `outLine` "" means any standard
// output.
void expectConsole(const std::string& out, const std::string& err, const std::string& outLine,
                   const std::string& errLine);

}  // namespace vexo::test
