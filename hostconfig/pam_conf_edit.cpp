// The single-file layout "/etc/pam.conf" (service, type, control, module):
// a header on top, and this system's lines of the remote-login services put
// behind "#".
#include <fstream>
#include <sstream>
#include <string>

#include "hostconfig/conf_util.h"
#include "hostconfig/edit_stream.h"
#include "hostconfig/editor_log.h"
#include "hostconfig/pam_files.h"
#include "hostconfig/line_tests.h"
#include "hostconfig/pam_edit.h"
#include "runtime/log.h"

namespace vexo {

namespace {

using confedit::configLogger;

const char* const kRemoteServices[] = {"websm_rlogin", "rlogin", "rsh"};

}  // namespace

int ProcessPAMLine(std::string& line, const char* service, const std::string& suffix)
{
    if (!containsWord(line, service, WORD_START | WORD_END)) {
        return 0;
    }
    if (line.find("pam_tolvenor") != std::string::npos) {
        VEXO_LOG(configLogger(), Logger::DEBUG, "Comment pam_tolvenor line for %s line", service);
        line = "#" + line;
        return 2;
    }
    if (line.find("pam_rhosts_auth") != std::string::npos) {
        VEXO_LOG(configLogger(), Logger::DEBUG, "pam_rhosts_auth is in %s line", service);
        line += suffix;
        return 2;
    }
    return 1;
}

namespace {

int editPamConfOnce(confedit::EditFiles& files, const std::string& file, int type)
{
    if (!confedit::openPamFiles(files, file, type)) {
        return EDIT_FAILED;
    }

    std::string line;
    while (std::getline(files.in, line)) {
        if (!isCommentLine(line) && containsWord(line, PAM_MODULE, WORD_END)) {
            VEXO_LOG(configLogger(), Logger::DEBUG, "%s OK", file.c_str());
            return EDIT_UNCHANGED;
        }
    }
    files.rewind();

    if (type != 7) {
        files.newStream << PAM_HEADER_LINE << '\n';
    }
    while (std::getline(files.in, line)) {
        files.copyStream << line << '\n';
        if (!isCommentLine(line)) {
            for (const char* service : kRemoteServices) {
                ProcessPAMLine(line, service, std::string());
            }
        }
        files.newStream << line << '\n';
    }
    return files.postProcess(files.close() ? EDIT_CHANGED : EDIT_FAILED, file);
}

}  // namespace

int ProcessPAMFile(const std::string& file, int type)
{
    return confedit::editUntilSettled(file,
                                      [&](confedit::EditFiles& files) { return editPamConfOnce(files, file, type); });
}

}  // namespace vexo
