// Taking this system's lines out of a PAM file of either layout.
#include <fstream>
#include <sstream>
#include <string>

#include "hostconfig/conf_util.h"
#include "hostconfig/edit_stream.h"
#include "hostconfig/line_tests.h"
#include "hostconfig/pam_edit.h"
#include "runtime/log.h"

namespace vexo {

namespace {

LoggerPtr configLogger() { return Logger::GetThreadPrivateLogger("util.configfiles"); }

// Module lines (commented ones too), the privileged-command runner's
// service lines of pam.conf, and the header comments.
bool isLineOfThisSystem(const std::string& line)
{
    return containsWord(line, PAM_MODULE, WORD_END) || containsWord(line, "elevo", WORD_START | WORD_END) ||
           (isCommentLine(line) && line.find("Vorantis") != std::string::npos);
}

}  // namespace

int restorePAMFile(const std::string& file)
{
    std::string tempName;
    std::ofstream out;
    if (!createTempStream(file, tempName, out, false)) {
        VEXO_LOG(configLogger(), Logger::WARN, "%s doesn't seem to exist - not restoring PAM file.", file.c_str());
        return -1;
    }
    AutoFileDelete guard(tempName);
    std::istringstream in;
    confedit::openEditInput(in, file);
    bool dropped = false;
    for (std::string line; std::getline(in, line);) {
        if (isLineOfThisSystem(line)) {
            dropped = true;
        } else {
            out << line << '\n';
        }
    }
    return confedit::finishRestore(in, out, tempName, guard, file, dropped);
}

}  // namespace vexo
