#include "localacct/account_rewrite.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "hostconfig/conf_util.h"
#include "hostconfig/edit_stream.h"
#include "localacct/lah_logger.h"
#include "runtime/log.h"

namespace vexo::localacct {

namespace {

// The temporary files of a rewrite of path that was killed before it ended
// ("<path>.temp.XXXXXX", with the file's mode: a shadow copy holds the
// hashes). Only rewrites under the account file locks make them, so none
// of them is in use while this rewrite holds the locks.
void removeKilledRewriteTemps(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string dirName = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string prefix = path.substr(slash == std::string::npos ? 0 : slash + 1) + ".temp.";
    const size_t nameLength = prefix.size() + std::strlen(TEMP_FILE_SUFFIX) - std::strlen(".temp.");
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(dirName.c_str()), ::closedir);
    if (!dir)
        return;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        struct stat st {};
        if (name.size() == nameLength && name.starts_with(prefix) &&
            ::fstatat(::dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            stale.push_back(dirName + name);
    }
    for (const std::string& file : stale) {
        if (::unlink(file.c_str()) == 0)
            VEXO_LOG(lahLogger(), Logger::INFO, "Removed %s, left by a rewrite that did not end", file.c_str());
    }
}

}  // namespace

bool AccountRewrite::open(const std::string& path)
{
    removeKilledRewriteTemps(path);
    if (!createTempStreamPair(path, m_newName, m_newStream, m_copyName, m_copyStream, false))
        return false;
    m_newGuard.setPath(m_newName);
    m_copyGuard.setPath(m_copyName);
    return true;
}

bool AccountRewrite::close()
{
    confedit::closeDurably(m_newStream, m_newName);
    confedit::closeDurably(m_copyStream, m_copyName);
    return !m_newStream.fail() && !m_copyStream.fail();
}

int AccountRewrite::postProcess(int status, const std::string& path)
{
    return postProcessConfig(status, path, m_newName, m_newGuard, m_copyName, m_copyGuard);
}

void AccountRewrite::writeLine(std::string line)
{
    m_newStream << line << '\n';
    wipe(line);
}

void AccountRewrite::wipe(std::string& text) { ::explicit_bzero(text.data(), text.size()); }

}  // namespace vexo::localacct
