// The handler: construction, the reload and the queries over its maps.
#include "localacct/handler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "agent/adagent.h"
#include "audit/audit_trail.h"
#include "localacct/account_lines.h"
#include "localacct/lah_logger.h"
#include "localacct/lock_files.h"
#include "localacct/login_defs.h"
#include "localacct/pending_removals.h"
#include "objecthelper/zonehier.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "runtime/timequeue.h"

namespace vexo {

namespace {

using localacct::lahLogger;

const char kManageKey[] = "agentrix.local.account.manage";
const char kStrictKey[] = "agentrix.local.account.manage.strict";

Mutex& instanceMutex()
{
    static Mutex mutex;
    return mutex;
}

// The creation mutex exists before main, so the first instance() calls of
// two threads meet on it.
[[maybe_unused]] const bool kInstanceMutexMade = (instanceMutex(), true);

const char* trueFalse(bool value) { return value ? "true" : "false"; }
const char* enabledDisabled(bool value) { return value ? "enabled" : "disabled"; }

std::string joinFields(std::initializer_list<std::string_view> fields)
{
    std::string line;
    bool first = true;
    for (std::string_view field : fields) {
        if (!first)
            line += ':';
        line.append(field.data(), field.size());
        first = false;
    }
    return line;
}

}  // namespace

std::string LocalAccountHandler::LocalUser::line() const
{
    return joinFields({name, password.view(), uid, gid, gecos, home, shell});
}

bool LocalAccountHandler::LocalUser::sameEntry(const LocalUser& other) const
{
    return name == other.name && uid == other.uid && gid == other.gid && gecos == other.gecos &&
           home == other.home && shell == other.shell;
}

std::string LocalAccountHandler::LocalGroup::line() const
{
    std::string list;
    for (size_t i = 0; i < members.size(); ++i) {
        if (i != 0)
            list += ',';
        list += members[i];
    }
    return joinFields({name, password, gid, list});
}

std::string LocalAccountHandler::LocalShadow::line() const
{
    return joinFields({name, password.view(), lastChange, minAge, maxAge, warnPeriod, inactivePeriod, expireDate,
                       reserved});
}

LocalAccountHandler& LocalAccountHandler::instance()
{
    static std::unique_ptr<LocalAccountHandler> handler;
    Lock lock(instanceMutex());
    if (!handler)
        handler = std::make_unique<LocalAccountHandler>();
    return *handler;
}

LocalAccountHandler::LocalAccountHandler(AccountFilePaths files) : m_files(std::move(files)), m_pid(::getpid())
{
    Properties& props = Props();
    m_userPasswordField = props.get("agentrix.local.account.user.password.field", "x");
    m_disabledPrefix = props.get("agentrix.local.account.disabled.user.shadow.prefix", "!");
    m_groupPasswordField = props.get("agentrix.local.account.group.password.field", "x");
    const LoggerPtr logger = lahLogger();
    VEXO_LOG(logger, Logger::DEBUG, "The password field for enabled zone local user is '%s'",
             m_userPasswordField.c_str());
    VEXO_LOG(logger, Logger::DEBUG, "The password field for enabled zone local group is '%s'",
             m_groupPasswordField.c_str());
    struct stat st {};
    m_shadowExists = ::stat(m_files.shadow.c_str(), &st) == 0;
    loadSystemIdLimits();
}

void LocalAccountHandler::loadSystemIdLimits()
{
    const localacct::SystemIdLimits limits = localacct::readSystemIdLimits(m_files.loginDefs);
    m_uidMin.store(limits.uidMin);
    m_gidMin.store(limits.gidMin);
}

LocalAccountHandler::~LocalAccountHandler() = default;

int LocalAccountHandler::checkManagedUser(const LocalUser& user, const ShadowList& shadowList)
{
    if (m_shadowExists) {
        for (const FileLine<LocalShadow>& line : shadowList) {
            if (line.record && line.record->name == user.name)
                return line.record->state;
        }
        return LOCAL_STATE_ENABLED;
    }
    return user.password.startsWith(m_disabledPrefix) ? LOCAL_STATE_DISABLED : LOCAL_STATE_ENABLED;
}

// Extended attributes are not kept on this platform.
void LocalAccountHandler::clearExtendedAttrs(LocalObj& account) { account.extAttrs.clear(); }
void LocalAccountHandler::removeLocalGroupAttrs(const GroupSet&) {}
void LocalAccountHandler::addLocalObjAttrsToFile(const ObjSet&) {}
void LocalAccountHandler::addLocalGroupAttrs(const ObjSet&) {}
void LocalAccountHandler::removeLocalObjAttrsFromFile(const std::string&, const ObjSet&) {}
void LocalAccountHandler::loadUserAcctLockedStatus() {}

void LocalAccountHandler::audit(uint32_t event, const std::string& text) const
{
    (void)SetAuditTrailEvent("Vorantis Suite", "Local Account Management", event, nullptr, nullptr,
                             m_actingUser.c_str(), nullptr, nullptr, static_cast<uint64_t>(m_pid),
                             AUDIT_PARAM_UTF8STRING, text.c_str(), AUDIT_PARAM_END);
}

void LocalAccountHandler::audit(const std::vector<std::pair<uint32_t, std::string>>& events) const
{
    for (const auto& [event, text] : events)
        audit(event, text);
}

namespace {

template <typename List, typename IdOf>
LocalAccountHandler::FileAccountIds idsOf(const List& list, IdOf idOf)
{
    LocalAccountHandler::FileAccountIds ids;
    for (const auto& line : list) {
        unsigned long long id = 0;
        if (line.record && localacct::parseAccountId(idOf(*line.record), id))
            ids[id].insert(line.record->name);
    }
    return ids;
}

}  // namespace

LocalAccountHandler::FileAccountIds LocalAccountHandler::userIds(const PasswdList& passwdList)
{
    return idsOf(passwdList, [](const LocalUser& user) -> const std::string& { return user.uid; });
}

LocalAccountHandler::FileAccountIds LocalAccountHandler::groupIds(const GroupList& groupList)
{
    return idsOf(groupList, [](const LocalGroup& group) -> const std::string& { return group.gid; });
}

void LocalAccountHandler::reload(bool force)
{
    const LoggerPtr logger = lahLogger();
    Properties& props = Props();
    const bool manage = props.getBool(kManageKey, false);
    const bool strict = props.getBool(kStrictKey, false);
    const bool userStrict = props.getBool(std::string(kStrictKey) + ".passwd", strict);
    const bool groupStrict = props.getBool(std::string(kStrictKey) + ".group", strict);
    VEXO_LOG(logger, Logger::DEBUG,
             "Start reloading local accounts, force:%s, zone profiles:%s, user strict mode:%s, group strict mode:%s",
             trueFalse(force), trueFalse(manage), enabledDisabled(userStrict), enabledDisabled(groupStrict));

    LocalRoleAssignments assignments;
    if (manage) {
        try {
            localAccountStore().getAssignmentsForLocal(assignments, true);
            VEXO_LOG(logger, Logger::DEBUG,
                     "Get Assignments for local accounts: groupRA.size()=%u, userRA.size()=%u, uidRA.size()=%u, "
                     "allLocals=%u",
                     static_cast<unsigned>(assignments.groups.size()), static_cast<unsigned>(assignments.users.size()),
                     static_cast<unsigned>(assignments.uids.size()), assignments.allLocals ? 1U : 0U);
        } catch (const VEXOException& e) {
            VEXO_LOG(logger, Logger::DEBUG, "Failed to get role assignments for local accounts: %s", e.what());
        }
    }

    if (waitForOthers())
        return;
    // The rewriters read these; they are set once this reload may work, so
    // a reload that waits never changes them under another one.
    m_userStrict = userStrict;
    m_groupStrict = groupStrict;
    m_protectedUsers = {"root"};
    loadSystemIdLimits();
    try {
        reloadLocked(force, manage, assignments);
    } catch (...) {
        leaveLoading();
        throw;
    }
    leaveLoading();
}

bool LocalAccountHandler::waitForOthers()
{
    Lock lock(m_loadMutex);
    if (!m_loaded.load()) {
        while (m_loading > 0) {
            VEXO_LOG(lahLogger(), Logger::DEBUG, "Waiting others loading local accounts");
            m_loadMutex.wait();
            if (m_loaded.load()) {
                VEXO_LOG(lahLogger(), Logger::DEBUG, "others finished loading local accounts");
                return true;
            }
        }
    }
    m_loaded.store(false);
    ++m_loading;
    return false;
}

void LocalAccountHandler::leaveLoading()
{
    Lock lock(m_loadMutex);
    --m_loading;
    m_loadMutex.broadcast();
}

void LocalAccountHandler::reloadLocked(bool force, bool manage, LocalRoleAssignments& assignments)
{
    const LoggerPtr logger = lahLogger();
    bool zoneChanged = false;
    if (manage) {
        if (ADAgent::instance(false) == nullptr)
            VEXO_LOG(logger, Logger::DEBUG, "No agent, zone local accounts not loaded");
        else
            zoneChanged = ZoneHierarchy::instance().populateLocalAccounts(force);
    }

    std::vector<std::string> required = {m_files.passwd, m_files.group};
    if (m_shadowExists)
        required.push_back(m_files.shadow);
    std::sort(required.begin(), required.end());
    for (const std::string& path : required) {
        if (::access(path.c_str(), F_OK) != 0) {
            VEXO_LOG(logger, Logger::ERROR,
                     "The must present local system file %s does not exist. Please fix the issue and run "
                     "\"acctkeeper -R -f\" to try to update the local system file again",
                     path.c_str());
            return;
        }
    }

    // Without the locks the files are still read and the maps published
    // (files are replaced by rename, so every read sees a whole file);
    // only the rewrite waits for the retry.
    LocalAcctLockFiles locks;
    bool locked = false;
    if (manage) {
        locked = locks.acquire();
        if (!locked) {
            if (TimeQueue* queue = getTimeQueue("bg-SECOND", false, 0)) {
                try {
                    queue->post(std::make_shared<LocalAcctUpdate>());
                    VEXO_LOG(logger, Logger::DEBUG, "Posted reloading local accounts task to runQueue.");
                    VEXO_LOG(logger, Logger::INFO,
                             "Failed to acquire lock to update local files, will retry in background");
                } catch (const VEXOException& e) {
                    VEXO_LOG(logger, Logger::DEBUG, "Cannot post the local account retry: %s", e.what());
                }
            }
            locks.release();
        }
    }

    loadUserAcctLockedStatus();

    ShadowList shadowList;
    PasswdList passwdList;
    GroupList groupList;
    UserMap usersByName, usersByUid;
    GroupMap groupsByName, groupsByGid;
    try {
        if (m_shadowExists)
            loadLocalShadowFile(shadowList);
        loadLocalPasswdFile(shadowList, passwdList, usersByName, usersByUid);
        loadLocalGroupFile(groupList, groupsByName, groupsByGid);
    } catch (const IOException& e) {
        VEXO_LOG(logger, Logger::ERROR, "%s", e.what());
        return;
    }

    if (m_actingUser.empty()) {
        const std::string uid = std::to_string(::getuid());
        auto found = usersByUid.find(uid);
        m_actingUser = found != usersByUid.end() ? found->second->name : uid;
    }

    if (!manage) {
        VEXO_LOG(logger, Logger::DEBUG, "Local account management feature is disabled");
    } else {
        addGroups2Maps(groupsByName, groupsByGid);
        addUsers2Maps(usersByName, usersByUid, groupsByName, groupsByGid, assignments);
        if (locked) {
            const long storeTime = localAccountStore().getCacheTime();
            const NameSet pending = localacct::readPendingRemovals(m_files.pendingRemovals);
            if (storeTime > m_lastCacheTime || zoneChanged || !pending.empty()) {
                // A refused or failed rewrite is tried again by the next
                // reload.
                if (accountFilesReplaceable()) {
                    const int users = updateLocalUserFiles(passwdList, usersByName, shadowList);
                    addPendingRemovals(pending, passwdList);
                    // On disk before the group rewrite, so that a failed
                    // one, or one this process did not live to make, is
                    // completed by a later reload.
                    if (m_removedUsers != pending)
                        localacct::writePendingRemovals(m_files.pendingRemovals, m_removedUsers);
                    const int groups = updateLocalGroupFile(groupList, groupsByName);
                    const bool gshadow = dropRemovedUsersFromGshadow();
                    if (groups != LOCAL_FILE_FAILED && gshadow && !m_removedUsers.empty())
                        localacct::writePendingRemovals(m_files.pendingRemovals, NameSet());
                    if (users != LOCAL_FILE_FAILED && groups != LOCAL_FILE_FAILED)
                        m_lastCacheTime = storeTime;
                }
            } else {
                VEXO_LOG(logger, Logger::DEBUG,
                         "Detected no change to KQ and zone-managed local accounts, will not update local system "
                         "files.");
            }
        }
    }

    setLocalUserGroups(usersByName, usersByUid, groupsByName, groupsByGid);

    FileAccountIds userIdsRead = userIds(passwdList);
    FileAccountIds groupIdsRead = groupIds(groupList);
    m_mapsLock.writeLock();
    m_localUserMap.swap(usersByName);
    m_localUserUidMap.swap(usersByUid);
    m_localGroupMap.swap(groupsByName);
    m_localGroupGidMap.swap(groupsByGid);
    m_fileUserIds.swap(userIdsRead);
    m_fileGroupIds.swap(groupIdsRead);
    m_loaded.store(true);
    m_mapsLock.writeUnlock();
    VEXO_LOG(logger, Logger::DEBUG, "Finish reloading local accounts");
}

void LocalAccountHandler::addPendingRemovals(const NameSet& pending, const PasswdList& passwdList)
{
    for (const std::string& name : pending) {
        const bool madeAgain = std::any_of(passwdList.begin(), passwdList.end(), [&](const FileLine<LocalUser>& line) {
            return line.record && line.record->name == name;
        });
        if (madeAgain) {
            VEXO_LOG(lahLogger(), Logger::DEBUG, "Removed local user %s has an account again, its groups stay",
                     name.c_str());
        } else {
            m_removedUsers.insert(name);
        }
    }
}

bool LocalAccountHandler::accountFilesReplaceable() const
{
    std::vector<std::string> files = {m_files.passwd, m_files.group};
    if (m_shadowExists)
        files.push_back(m_files.shadow);
    for (const std::string& path : files) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            continue;
        // Replacing a link by a file would leave its target with the old
        // content: refused, as the shadow tools refuse it.
        VEXO_LOG(lahLogger(), Logger::ERROR,
                 "Cannot update local system file %s: it is not a regular file (%s). The local system files are left "
                 "unchanged; make it a regular file to let the zone's local accounts in.",
                 path.c_str(), S_ISLNK(st.st_mode) ? "a symbolic link" : "another kind of file");
        return false;
    }
    return true;
}

int LocalAccountHandler::updateLocalUserFiles(const PasswdList& passwdList, UserMap& zoneUsers,
                                              const ShadowList& shadowList)
{
    NameSet added, disabled, reenabled, removed;
    int result = updateLocalPasswdFile(passwdList, shadowList, zoneUsers, added, disabled, reenabled, removed);
    if (result == LOCAL_FILE_NOT_MANAGED || result == LOCAL_FILE_FAILED)
        return result;
    if (m_shadowExists)
        result = updateLocalShadowFile(shadowList, zoneUsers);
    invokeNotificationCli(added, disabled, reenabled, removed);
    return result;
}

bool LocalAccountHandler::loadLocalMapsRequired()
{
    ReaderLock read(m_mapsLock);
    if (m_localUserMap.empty() && m_localGroupMap.empty())
        return true;
    VEXO_LOG(lahLogger(), Logger::DEBUG,
             "No need to reload local accounts into memory: m_localUserMap.size():%u, m_localGroupMap.size():%u",
             static_cast<unsigned>(m_localUserMap.size()), static_cast<unsigned>(m_localGroupMap.size()));
    return false;
}

bool LocalAccountHandler::isLoaded()
{
    ReaderLock read(m_mapsLock);
    return m_loaded.load();
}

bool LocalAccountHandler::mapsPublished()
{
    ReaderLock read(m_mapsLock);
    return !m_localUserMap.empty() || !m_localGroupMap.empty();
}

void LocalAccountHandler::getManagedUserProfiles(UserSet& enabled, UserSet& removed, UserSet& disabled)
{
    if (loadLocalMapsRequired())
        reload(false);
    ReaderLock read(m_mapsLock);
    filterManagedUserProfiles(m_localUserMap, m_fileUserIds, enabled, removed, disabled);
}

void LocalAccountHandler::getManagedGroupProfiles(GroupSet& enabled, GroupSet& removed)
{
    if (loadLocalMapsRequired())
        reload(false);
    ReaderLock read(m_mapsLock);
    filterManagedGroupProfiles(m_localGroupMap, m_fileGroupIds, enabled, removed);
}

void LocalAccountHandler::getLocalUsers(UserSet& users)
{
    if (loadLocalMapsRequired())
        reload(false);
    ReaderLock read(m_mapsLock);
    for (const auto& entry : m_localUserMap)
        users.insert(entry.second);
}

void LocalAccountHandler::getLocalGroups(GroupSet& groups)
{
    if (loadLocalMapsRequired())
        reload(false);
    ReaderLock read(m_mapsLock);
    for (const auto& entry : m_localGroupMap)
        groups.insert(entry.second);
}

}  // namespace vexo
