// Saved configurations (".pre_kiv") and putting them back.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "hostconfig/conf_util.h"
#include "hostconfig/edit_stream.h"
#include "hostconfig/editor_log.h"
#include "runtime/file_util.h"
#include "runtime/log.h"

namespace vexo {

namespace {

using confedit::confLogger;

std::string cutBeforeSaved(const std::string& name) { return name.substr(0, name.find(SAVED_CONFIG_SUFFIX)); }

}  // namespace

bool isBackupFile(const std::string& name)
{
    if (name.find(SAVED_CONFIG_SUFFIX) == std::string::npos) {
        return false;
    }
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int restoreBackupFile(const std::string& savedName, bool removeWhenNoSaved)
{
    if (isBackupFile(savedName)) {
        const std::string liveName = cutBeforeSaved(savedName);
        struct stat st {};
        if (::stat(liveName.c_str(), &st) != 0) {
            VEXO_LOG(confLogger(), Logger::INFO, "%s does not exist but a saved configuration does.\nRestoring saved version\n",
                     liveName.c_str());
            std::fprintf(stderr, "%s does not exist but a saved configuration does.\nRestoring saved version\n\n",
                         liveName.c_str());
        } else if (!S_ISREG(st.st_mode)) {
            VEXO_LOG(confLogger(), Logger::INFO, "%s is not a regular file.\n", liveName.c_str());
            std::fprintf(stderr, "%s is not a regular file.\n\n", liveName.c_str());
            return 1;
        }
        return confedit::renameIntoPlace(savedName, liveName);
    }
    if (removeWhenNoSaved) {
        const std::string liveName = cutBeforeSaved(savedName);
        if (::unlink(liveName.c_str()) != 0) {
            VEXO_LOG(confLogger(), Logger::DEBUG, "Cannot remove %s", liveName.c_str());
        }
    }
    return 0;
}

}  // namespace vexo
