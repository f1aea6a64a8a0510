#include "localacct/pending_removals.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "hostconfig/edit_stream.h"
#include "hostconfig/file_guards.h"
#include "localacct/account_lines.h"
#include "localacct/lah_logger.h"
#include "runtime/config_file.h"
#include "runtime/file_util.h"
#include "runtime/log.h"

namespace vexo::localacct {

std::set<std::string> readPendingRemovals(const std::string& path)
{
    std::set<std::string> names;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT)
        return names;
    const ConfigFileText text = readConfigFile(path);
    if (!text.ok()) {
        VEXO_LOG(lahLogger(), Logger::ERROR, "Cannot read %s: %s", path.c_str(), text.reason().c_str());
        return names;
    }
    for (const std::string_view line : splitLines(text.content)) {
        if (!line.empty())
            names.emplace(line);
    }
    return names;
}

bool writePendingRemovals(const std::string& path, const std::set<std::string>& names)
{
    if (names.empty()) {
        if (::unlink(path.c_str()) == 0 || errno == ENOENT)
            return true;
        VEXO_LOG(lahLogger(), Logger::ERROR, "Cannot remove %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0)
        ::mkdir(path.substr(0, slash).c_str(), 0755);
    AutoFileDelete temp;
    try {
        std::string name = path + ".temp.XXXXXX";
        std::ofstream stream;
        try {
            openTempStreamOwned(name.data(), 0600, 0, 0, stream);
        } catch (...) {
            if (name.compare(name.size() - 6, 6, "XXXXXX") != 0)
                temp.setPath(name);
            throw;
        }
        temp.setPath(name);
        for (const std::string& user : names)
            stream << user << '\n';
        confedit::closeDurably(stream, name);
        if (stream.fail())
            throw std::runtime_error(std::string("write failed: ") + std::strerror(errno));
        if (renameFile(name, path) != 0)
            throw std::runtime_error(std::string("rename failed: ") + std::strerror(errno));
        temp.clear();
        return true;
    } catch (const std::exception& error) {
        VEXO_LOG(lahLogger(), Logger::ERROR, "Cannot write %s: %s", path.c_str(), error.what());
        return false;
    }
}

}  // namespace vexo::localacct
