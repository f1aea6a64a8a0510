#include "hostconfig/file_modifier.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "hostconfig/conf_util.h"
#include "hostconfig/editor_log.h"
#include "runtime/error_util.h"
#include "runtime/file_util.h"
#include "runtime/log.h"

namespace vexo {

namespace {

using confedit::confLogger;

}  // namespace

FileModifier::FileModifier(const char* path, RestoreRoutine callback, bool createIfMissing)
    : restoreCallback(callback), createWhenMissing(createIfMissing)
{
    const std::string name = path != nullptr ? path : "";
    // A saved or edited copy is never itself edited.
    if (name.find(SAVED_CONFIG_SUFFIX) != std::string::npos || name.find(EDITED_TARGET_SUFFIX) != std::string::npos) {
        return;
    }
    if (GetSymLinkPath(name.c_str(), realPath, 0)) {
        fileName = name;
        return;
    }
    realPath.clear();
    struct stat st {};
    if (createWhenMissing && ::lstat(name.c_str(), &st) != 0) {
        VEXO_LOG(confLogger(), Logger::DEBUG, "Missing file '%s' will be created when required.", name.c_str());
        realPath = name;
        fileName = name;
        return;
    }
    VEXO_LOG(confLogger(), Logger::ERROR, "Missing file '%s'", name.c_str());
}

FileModifier::~FileModifier() = default;

int FileModifier::apply(ModifierEditor editor)
{
    if (fileName.empty()) {
        return 0;
    }
    return editor(*this);
}

int FileModifier::restoreFile(const std::string& file)
{
    if (restoreCallback != nullptr) {
        return restoreCallback(file);
    }
    return restoreBackupFile(file + SAVED_CONFIG_SUFFIX, false);
}

int FileModifier::restoreSymlinkFile() { return restoreFile(realPath); }

std::string FileModifier::backupName() const
{
    if (fileName.empty()) {
        return std::string();
    }
    if (fileName == realPath) {
        return fileName + SAVED_CONFIG_SUFFIX;
    }
    return realPath.substr(0, realPath.find(EDITED_TARGET_SUFFIX)) + SAVED_CONFIG_SUFFIX;
}

bool FileModifier::hasBackup() const { return !fileName.empty() && isBackupFile(backupName()); }

int FileModifier::restoreConfig(RestoreRoutine callback)
{
    if (restoreCallback == nullptr) {
        restoreCallback = callback;
    }
    try {
        if (fileName.empty()) {
            return 0;
        }
        const int result = fileName == realPath ? restoreFile(fileName) : restoreSymlinkFile();
        if (result != 0) {
            return result;
        }
        if (hasBackup()) {
            const std::string saved = backupName();
            if (::unlink(saved.c_str()) != 0) {
                VEXO_LOG(confLogger(), Logger::DEBUG, "Cannot remove %s", saved.c_str());
            }
        }
        return 0;
    } catch (const VEXOException&) {
        VEXO_LOG(confLogger(), Logger::INFO, "Error while restoring file \"%s\"\n", fileName.c_str());
        std::fprintf(stderr, "Error while restoring file \"%s\"\n\n", fileName.c_str());
        return 1;
    }
}

}  // namespace vexo
