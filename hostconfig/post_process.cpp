// The final step of the editing protocol: replacing the file when the edit
// changed it.
#include <cerrno>
#include <cstdio>

#include "hostconfig/conf_util.h"
#include "hostconfig/edit_stream.h"
#include "hostconfig/editor_log.h"
#include "runtime/error_util.h"
#include "runtime/file_util.h"
#include "runtime/log.h"

namespace vexo {

namespace {

using confedit::confLogger;

}  // namespace

int postProcessConfig(int status, const std::string& path, const std::string& newName, AutoFileDelete& newGuard,
                      const std::string& copyName, AutoFileDelete& copyGuard)
{
    switch (status) {
    case EDIT_FAILED:
        VEXO_LOG(confLogger(), Logger::ERROR, "Modify %s operation failed", path.c_str());
        break;
    case EDIT_CHANGED:
        VEXO_LOG(confLogger(), Logger::DEBUG, "replacing %s with edited version", path.c_str());
        renameTempFiles(path, newName, newGuard, copyName, copyGuard);
        break;
    case EDIT_UNCHANGED:
        VEXO_LOG(confLogger(), Logger::DEBUG, "%s OK", path.c_str());
        break;
    case EDIT_IGNORED:
        VEXO_LOG(confLogger(), Logger::DEBUG, "%s Ignored", path.c_str());
        break;
    default:
        break;
    }
    return status;
}

void renameTempFiles(const std::string& path, const std::string& newName, AutoFileDelete& newGuard,
                     const std::string& copyName, AutoFileDelete& copyGuard)
{
    VEXO_LOG(confLogger(), Logger::DEBUG, "replacing %s with edited version", path.c_str());
    const std::string saved = path + SAVED_CONFIG_SUFFIX;
    if (::rename(copyName.c_str(), saved.c_str()) != 0) {
        throwOsCallFailed(confedit::kConfUtilSource, __LINE__, errno, -1);
    }
    copyGuard.clear();
    const int rc = renameFile(newName, path);
    if (rc != 0) {
        throwOsCallFailed(confedit::kConfUtilSource, __LINE__, errno, rc);
    }
    confedit::syncDirectoryOf(path);
    VEXO_LOG(confLogger(), Logger::INFO, "Wrote %s", path.c_str());
    newGuard.clear();
}

}  // namespace vexo
