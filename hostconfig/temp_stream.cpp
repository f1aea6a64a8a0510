// The pair of temporary files of the editing protocol.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "hostconfig/conf_util.h"
#include "hostconfig/editor_log.h"
#include "runtime/error_util.h"
#include "runtime/file_util.h"
#include "runtime/log.h"
#include "runtime/unique_fd.h"

namespace vexo {

namespace {

constexpr size_t kTemplateX = 6;

using confedit::confLogger;

// The empty file the editor may create; its mode is set explicitly so the
// process's creation mask has no say.
void createEmptyFile(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
    if (fd.get() < 0 || ::fchmod(fd.get(), 0644) != 0) {
        throwOsCallFailed(confedit::kConfUtilSource, __LINE__, errno, -1);
    }
}

bool templateUsed(const std::vector<char>& buffer)
{
    const size_t length = std::strlen(buffer.data());
    return length < kTemplateX || std::strcmp(buffer.data() + length - kTemplateX, "XXXXXX") != 0;
}

}  // namespace

bool createTempStream(const std::string& path, std::string& tempName, std::ofstream& stream, bool createIfMissing)
{
    struct stat st {};
    mode_t mode = 0644;
    uid_t uid = 0;
    gid_t gid = 0;
    if (::stat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 0777;
        uid = st.st_uid;
        gid = st.st_gid;
    } else if (!createIfMissing) {
        VEXO_LOG(confLogger(), Logger::DEBUG, "Call stat() on file %s failure. (error: %d)", path.c_str(), errno);
        return false;
    } else {
        VEXO_LOG(confLogger(), Logger::DEBUG, "File %s does not exist, create an empty file.", path.c_str());
        createEmptyFile(path);
    }

    const std::string templ = path + TEMP_FILE_SUFFIX;
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    try {
        openTempStreamOwned(buffer.data(), mode, uid, gid, stream);
    } catch (const SystemException&) {
        // A file made before the mode or owner failed is not left beside
        // the system file.
        if (templateUsed(buffer)) {
            (void)::unlink(buffer.data());
        }
        throw;
    }
    tempName = buffer.data();
    return true;
}

bool createTempStreamPair(const std::string& path, std::string& newName, std::ofstream& newStream,
                          std::string& copyName, std::ofstream& copyStream, bool createIfMissing)
{
    if (!createTempStream(path, newName, newStream, createIfMissing)) {
        return false;
    }
    AutoFileDelete first(newName);
    const bool made = createTempStream(path, copyName, copyStream, createIfMissing);
    if (made) {
        first.clear();
    } else {
        newStream.close();
    }
    return made;
}

}  // namespace vexo
