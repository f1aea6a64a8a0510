#include "localacct/apu_list.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "hostconfig/edit_stream.h"
#include "hostconfig/file_guards.h"
#include "localacct/handler.h"
#include "localacct/lah_logger.h"
#include "objecthelper/zonehier.h"
#include "runtime/file_util.h"
#include "runtime/log.h"
#include "runtime/rwlock.h"

namespace vexo {

namespace {

using localacct::lahLogger;

const std::string kEveryone = "+";

bool exists(const char* path)
{
    struct stat st {};
    return ::stat(path, &st) == 0;
}

// A name that stands as one list record of its own.
bool listableName(const std::string& name)
{
    return !name.empty() && name.front() != '+' && name.front() != '-' &&
           name.find_first_of(std::string(":\n\r\0", 4)) == std::string::npos;
}

bool zoneSupportsSysRights() { return ZoneHierarchy::instance().hierarchical.load(); }

}  // namespace

void LocalAccountHandler::getAlwaysPermitLoginUsers(const LocalRoleAssignments& assignments,
                                                     std::set<std::string>& names)
{
    const LoggerPtr logger = lahLogger();
    if (assignments.allLocals) {
        VEXO_LOG(logger, Logger::DEBUG, "All local users are assigned AlwaysPermitlogin role.");
        names.insert(kEveryone);
        return;
    }
    if (loadLocalMapsRequired())
        reload(false);
    ReaderLock read(m_mapsLock);
    for (const auto& [name, user] : m_localUserMap) {
        if (!listableName(name))
            continue;
        if (assignments.users.count(name) != 0) {
            VEXO_LOG(logger, Logger::DEBUG, "user %s is APU", name.c_str());
            names.insert(name);
            continue;
        }
        if (assignments.uids.count(user->uid) != 0) {
            VEXO_LOG(logger, Logger::DEBUG, "uid %s (uname %s) is APU", user->uid.c_str(), name.c_str());
            names.insert(name);
            continue;
        }
        const auto primary = m_localGroupGidMap.find(user->gid);
        if (primary != m_localGroupGidMap.end() && assignments.groups.count(primary->second->name) != 0) {
            if (primary->second->state == LOCAL_STATE_ENABLED) {
                VEXO_LOG(logger, Logger::DEBUG, "local user %s is APU thru primary group %s assignment", name.c_str(),
                         primary->second->name.c_str());
                names.insert(name);
                continue;
            }
            VEXO_LOG(logger, Logger::DEBUG, "local user %s is not APU as member of REMOVE state group %s",
                     name.c_str(), primary->second->name.c_str());
        }
        for (const std::string& group : user->groups) {
            if (assignments.groups.count(group) != 0) {
                VEXO_LOG(logger, Logger::DEBUG, "local user %s is APU thru group %s assignment", name.c_str(),
                         group.c_str());
                names.insert(name);
                break;
            }
        }
    }
}

bool WriteAlwaysPermitLoginUsersFile(const std::set<std::string>& names)
{
    const LoggerPtr logger = lahLogger();
    VEXO_LOG(logger, Logger::DEBUG, "Writing APU list ...");
    const bool everyone = names.size() == 1 && *names.begin() == kEveryone;
    AutoFileDelete tempFile;
    try {
        std::string templ = std::string(kApuListPath) + ".temp.XXXXXX";
        std::vector<char> name(templ.begin(), templ.end());
        name.push_back('\0');
        std::ofstream stream;
        try {
            openTempStreamOwned(name.data(), 0644, 0, 0, stream);
        } catch (...) {
            // A file made before its mode or owner could be set stays.
            if (templ != name.data())
                tempFile.setPath(name.data());
            throw;
        }
        tempFile.setPath(name.data());
        for (const std::string& entry : names) {
            if (everyone || listableName(entry))
                stream << entry << "::::::\n";
        }
        stream.flush();
        if (!stream.good())
            throw std::runtime_error("write failed: " + std::string(std::strerror(errno)));
        confedit::closeDurably(stream, tempFile.path());
        if (stream.fail())
            throw std::runtime_error("write failed: " + std::string(std::strerror(errno)));
        if (renameFile(tempFile.path(), kApuListPath) != 0)
            throw std::runtime_error("rename failed: " + std::string(std::strerror(errno)));
        tempFile.clear();
        return true;
    } catch (const std::exception& error) {
        VEXO_LOG(logger, Logger::ERROR, "Cannot write APU list file %s. Error: %s", kApuListPath, error.what());
        return false;
    }
}

bool UpdateAlwaysPermitLoginUsersFile(const LocalRoleAssignments* assignments)
{
    const LoggerPtr logger = lahLogger();
    VEXO_LOG(logger, Logger::DEBUG, "Updating APU list ...");
    std::set<std::string> names;
    bool ready = true;
    if (!zoneSupportsSysRights()) {
        VEXO_LOG(logger, Logger::DEBUG, "Zone does not support sysrights, all users are APU");
        names.insert(kEveryone);
    } else if (!exists(kAuditingMarkerPath)) {
        VEXO_LOG(logger, Logger::DEBUG, "ZQ does not support AuditRequired, all users are APU.");
        names.insert(kEveryone);
    } else {
        VEXO_LOG(logger, Logger::DEBUG, "ZQ supports AuditRequired.");
        LocalRoleAssignments asked;
        if (assignments == nullptr && localAccountStore().getAlwaysPermitLoginRAs(asked))
            assignments = &asked;
        if (assignments == nullptr) {
            ready = false;
        } else {
            LocalAccountHandler& handler = LocalAccountHandler::instance();
            handler.getAlwaysPermitLoginUsers(*assignments, names);
            // A handler that never loaded its maps knows no user: an empty
            // list now would lock every APU user out. (Not isLoaded: that
            // is false while any reload runs, over maps still whole.)
            ready = assignments->allLocals || handler.mapsPublished();
        }
    }
    if (ready && WriteAlwaysPermitLoginUsersFile(names)) {
        VEXO_LOG(logger, Logger::DEBUG, "The APU list file is updated successfully");
        return true;
    }
    VEXO_LOG(logger, Logger::DEBUG, "The APU list file is not updated.");
    return false;
}

bool InitAlwaysPermitLoginUsersFile()
{
    const LoggerPtr logger = lahLogger();
    VEXO_LOG(logger, Logger::DEBUG, "Initializing APU list ...");
    const bool listExists = exists(kApuListPath);
    bool supports = true;
    try {
        supports = zoneSupportsSysRights();
    } catch (const std::exception& error) {
        VEXO_LOG(logger, Logger::INFO,
                 "Cannot determine whether the zone supports sysrights (reason:%s), continue writing APU list.",
                 error.what());
    }
    if (!supports) {
        VEXO_LOG(logger, Logger::DEBUG, "Always update APU list for the zone that does not supports sysrights.");
    } else if (listExists) {
        VEXO_LOG(logger, Logger::DEBUG, "No need to update APU list.");
        return true;
    }
    return WriteAlwaysPermitLoginUsersFile({kEveryone});
}

}  // namespace vexo
