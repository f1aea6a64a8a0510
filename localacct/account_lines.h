// How the local account files are split into lines and fields (not for use
// outside localacct/): a line ends at each newline, fields at every ":";
// empty fields are kept and nothing is trimmed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexo::localacct {

// The whole file, read the safe way once per reload: opened non-blocking,
// only a regular file (a link is followed), at most MAX_CONFIG_FILE_SIZE
// bytes, so a FIFO, a device or an endless file can neither hang the
// reload while it holds the account file locks nor exhaust the process.
// Raises IOException "Cannot read local system file <path>: <reason>"
// ("not a regular file", "larger than 16777216 bytes", or the system's
// text of the error).
std::string readAccountFile(const std::string& path);
// The largest id an account may hold: uid_t and gid_t are 32 bits, and
// their last value is "no id".
constexpr unsigned long long kMaxAccountId = 4294967294ULL;
// A number of 1 to 10 decimal digits, as glibc reads an id field, from 0 to
// kMaxAccountId; false for anything else.
bool parseAccountId(std::string_view text, unsigned long long& id);
// The lines of a file's text; a last line without a newline counts.
std::vector<std::string_view> splitLines(std::string_view text);
std::vector<std::string> splitFields(std::string_view line, char separator);
// Items of a member list without the empty ones.
std::vector<std::string> splitMembers(std::string_view field);
std::string joinNames(const std::vector<std::string>& names, char separator);

}  // namespace vexo::localacct
