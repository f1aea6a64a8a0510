// Taking this system's lines out of a PAM file of either layout.
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "hostconfig/conf_util.h"
#include "hostconfig/edit_stream.h"
#include "hostconfig/editor_log.h"
#include "hostconfig/line_tests.h"
#include "hostconfig/pam_edit.h"
#include "hostconfig/pam_stack.h"
#include "runtime/log.h"

namespace vexo {

namespace {

using confedit::configLogger;

// The start of every header the edits wrote, whatever their version.
constexpr std::string_view kHeaderStart = "# lines inserted by Vorantis Fel Strand";

// Module lines (commented ones too), the privileged-command runner's
// service lines of pam.conf, and the comments the edits wrote; an
// administrator's comment that names the product stays.
bool isLineOfThisSystem(const std::string& line)
{
    return containsWord(line, PAM_MODULE, WORD_END) || containsWord(line, "elevo", WORD_START | WORD_END) ||
           std::string_view(line).starts_with(kHeaderStart) || line == PAM_JUMPS_COUNTED_LINE;
}

int restorePAMFileOnce(const std::string& file)
{
    std::string tempName;
    std::ofstream out;
    if (!createTempStream(file, tempName, out, false)) {
        VEXO_LOG(configLogger(), Logger::WARN, "%s doesn't seem to exist - not restoring PAM file.", file.c_str());
        return -1;
    }
    AutoFileDelete guard(tempName);
    std::istringstream in;
    confedit::FileVersion version;
    confedit::openEditInput(in, file, &version);
    // A last line without a line feed keeps it that way.
    const std::string text = in.str();
    const bool unterminated = !text.empty() && text.back() != '\n';
    std::vector<std::string> lines;
    std::vector<bool> dropped;
    for (std::string line; std::getline(in, line);) {
        dropped.push_back(isLineOfThisSystem(line));
        lines.push_back(std::move(line));
    }
    // A line below the edit's note of raised jumps gets them lowered by the
    // lines that go, so each lands where it did before the edit.
    for (size_t i = 1; i < lines.size(); ++i) {
        if (!dropped[i] && lines[i - 1] == PAM_JUMPS_COUNTED_LINE) {
            confedit::uncountDroppedLines(lines, i, dropped);
        }
    }
    bool anyDropped = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (dropped[i]) {
            anyDropped = true;
        } else {
            out << lines[i];
            if (!unterminated || i + 1 < lines.size()) {
                out << '\n';
            }
        }
    }
    return confedit::finishRestore(in, out, tempName, guard, file, version, anyDropped);
}

}  // namespace

int restorePAMFile(const std::string& file)
{
    return confedit::restoreUntilSettled(file, [&] { return restorePAMFileOnce(file); });
}

}  // namespace vexo
