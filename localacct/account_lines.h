// How the local account files are split into lines and fields (not for use
// outside localacct/): a line ends at each newline, fields at every ":";
// empty fields are kept and nothing is trimmed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexo::localacct {

// The whole file; raises IOException "Cannot read local system file
// <path>: <reason>" when it cannot be opened or read.
std::string readAccountFile(const std::string& path);
// The lines of a file's text; a last line without a newline counts.
std::vector<std::string_view> splitLines(std::string_view text);
std::vector<std::string> splitFields(std::string_view line, char separator);
// Items of a member list without the empty ones.
std::vector<std::string> splitMembers(std::string_view field);
std::string joinNames(const std::vector<std::string>& names, char separator);

}  // namespace vexo::localacct
