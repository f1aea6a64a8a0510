// The data directory of the settings files and the join test.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/error_util.h"
#include "runtime/path.h"
#include "runtime/setting.h"
#include "runtime/setting_state.h"
#include "runtime/string_util.h"
#include "runtime/tempdir.h"

namespace vexo {

namespace {

using settings::kSource;
using settings::logger;
using settings::state;

const char kJoinMarker[] = "/var/tolvenor//KIV_DOMLINK_IN_PROGRESS";

// An existing data directory outside the precreate area is used only when
// nobody else could have planted it or its files.
void checkExistingDataDir(const std::string& dir)
{
    std::string bare = dir;
    while (bare.size() > 1 && bare.back() == '/') {
        bare.pop_back();
    }
    struct stat st;
    const bool ok = lstat(bare.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                    (st.st_uid == geteuid() || st.st_uid == 0) &&
                    ((st.st_mode & S_IWOTH) == 0 || (st.st_mode & S_ISVTX) != 0);
    if (!ok) {
        throw IOException(kSource, __LINE__,
                          "Refusing to use data directory " + dir +
                              ": it is a link, owned by another user or writable by others",
                          -1);
    }
}

void prepareArea(const std::string& area, bool root)
{
    const mode_t mode = root ? 0755 : 01777;
    try {
        const Path areaPath(area);
        if (areaPath.exists()) {
            const int rc = chmod(area.c_str(), mode);
            if (rc != 0) {
                throw IOException(kSource, __LINE__, std::string("chmod: ") + strerror(errno), rc);
            }
        } else {
            areaPath.createDirectory(mode);
        }
    } catch (const VEXOException& e) {
        VEXO_LOG(logger(), Logger::DEBUG, "fail to create or chmod %s: %s", area.c_str(), e.what());
        if (root) {
            throw;
        }
    }
}

}  // namespace

void chgDataDir(const std::string& directory)
{
    auto& s = state();
    Lock guard(s.lock);
    if (!s.cache.empty()) {
        VEXO_LOG(logger(), Logger::WARN, "Settings Map already been created, cannot change root of data directory.");
        throw AlreadyException(kSource, __LINE__, "change data dir", -1);
    }
    VEXO_LOG(logger(), Logger::INFO, "Change Root of Data directory to %s.", directory.c_str());
    s.dataDir = directory;
}

std::string getDataDir()
{
    Lock guard(state().lock);
    return state().dataDir;
}

void createDataDir()
{
    auto& s = state();
    VEXO_LOG(logger(), Logger::DEBUG, "data dir %s", s.dataDir.c_str());
    // The temporary directory (root's is made on demand) is needed only for
    // a data directory in its precreate area; one elsewhere creates nothing
    // under it.
    const std::string area = std::string(tempDirNameFor(geteuid())) + "/precreate/";
    Lock guard(s.lock);
    const bool root = geteuid() == 0;
    const std::string dir = s.dataDir;
    const Path dirPath(dir);
    const bool inArea = startsWith(trim(dir), area, false, false);
    if (inArea) {
        char temp[256];
        if (getTempDir(temp, sizeof(temp)) != 0) {
            const int err = errno;
            throw IOException(kSource, __LINE__, std::string("Failed to create temp directory.: ") + strerror(err),
                              err);
        }
        prepareArea(area, root);
        if (s.precreated == dir && dirPath.exists()) {
            // Re-created once per process: later writes keep their siblings.
            checkExistingDataDir(dir);
            return;
        }
        if (dirPath.exists()) {
            dirPath.remove(true);
        }
        VEXO_LOG(logger(), Logger::DEBUG, "re-create root data dir %s", dir.c_str());
        dirPath.createDirectory(0755);
        s.precreated = dir;
        return;
    }
    if (dirPath.exists()) {
        checkExistingDataDir(dir);
        return;
    }
    VEXO_LOG(logger(), Logger::DEBUG, root ? "create root data dir %s" : "create user data dir %s", dir.c_str());
    try {
        dirPath.createDirectory(0755);
    } catch (const VEXOException&) {
        // Another run started at the same moment made it first: it is
        // checked like one found.
        if (!dirPath.exists())
            throw;
        checkExistingDataDir(dir);
    }
}

void removeDataDir()
{
    Lock guard(state().lock);
    Path(state().dataDir).remove(true);
}

bool joined()
{
    try {
        if (Path(kJoinMarker).exists()) {
            return false;
        }
        if (loadSetting("domain", false, false).empty()) {
            return false;
        }
        return !loadSetting("host", false, false).empty();
    } catch (const VEXOException&) {
        return false;
    }
}

}  // namespace vexo
