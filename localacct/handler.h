// The process's local accounts: the users and groups of "/etc/passwd",
// "/etc/shadow" and "/etc/group" in memory, and with local account
// management on ("agentrix.local.account.manage") the zone-defined local
// accounts merged into those files under the account file locks.
// Everything logs on channel "base.lah".
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "adobject/adobject.h"
#include "localacct/account_store.h"
#include "localacct/password_string.h"
#include "runtime/mutex.h"
#include "runtime/rwlock.h"

namespace vexo {

// The account files a handler reads and rewrites; the process-wide handler
// uses the system's own.
struct AccountFilePaths {
    std::string passwd = "/etc/passwd";
    std::string shadow = "/etc/shadow";
    std::string group = "/etc/group";
    // Only users a rewrite removed are taken out of its lists.
    std::string gshadow = "/etc/gshadow";
    // UID_MIN and GID_MIN: the strict modes keep the accounts below them.
    std::string loginDefs = "/etc/login.defs";
    // Users removed from passwd whose group and gshadow lists are not yet
    // clean (pending_removals.h), in the product's data directory.
    std::string pendingRemovals = "/var/tolvenor/lah.removed.users";
};

// Account states and record origins.
constexpr int LOCAL_STATE_ENABLED = 1;
constexpr int LOCAL_STATE_DISABLED = 2;
constexpr int LOCAL_STATE_REMOVED = 3;
constexpr int LOCAL_ORIGIN_FILE = 0;
constexpr int LOCAL_ORIGIN_ZONE = 1;
constexpr int LOCAL_KIND_USER = 1;
constexpr int LOCAL_KIND_GROUP = 2;

// Results of the rewriters.
constexpr int LOCAL_FILE_REWRITTEN = 0;
constexpr int LOCAL_FILE_NOT_MANAGED = 1;
constexpr int LOCAL_FILE_UNCHANGED = 2;
constexpr int LOCAL_FILE_FAILED = 3;

class LocalAccountHandler {
public:
    struct LocalObj {
        LocalObj() = default;
        LocalObj(const LocalObj&) = default;
        LocalObj& operator=(const LocalObj&) = default;
        virtual ~LocalObj() = default;

        int origin = LOCAL_ORIGIN_FILE;
        int state = LOCAL_STATE_ENABLED;
        std::string name;
        ADObject profile;
        int kind = LOCAL_KIND_USER;
        std::map<std::string, std::string> extAttrs;
    };

    struct LocalUser : LocalObj {
        LocalUser() { kind = LOCAL_KIND_USER; }
        PasswordString password;
        std::string uid;
        std::string gid;
        std::string gecos;
        std::string home;
        std::string shell;
        std::set<std::string> groups;

        // name:password:uid:gid:gecos:home:shell
        std::string line() const;
        // Same passwd entry: every field but the password equal.
        bool sameEntry(const LocalUser& other) const;
    };

    struct LocalGroup : LocalObj {
        LocalGroup() { kind = LOCAL_KIND_GROUP; }
        std::string password;
        std::string gid;
        std::vector<std::string> members;

        // name:password:gid:member,member
        std::string line() const;
    };

    struct LocalShadow {
        int state = LOCAL_STATE_ENABLED;
        std::string name;
        PasswordString password;
        std::string lastChange;
        std::string minAge;
        std::string maxAge;
        std::string warnPeriod;
        std::string inactivePeriod;
        std::string expireDate;
        std::string reserved;

        std::string line() const;
    };

    using LocalObjPtr = std::shared_ptr<LocalObj>;
    using LocalUserPtr = std::shared_ptr<LocalUser>;
    using LocalGroupPtr = std::shared_ptr<LocalGroup>;
    using LocalShadowPtr = std::shared_ptr<LocalShadow>;

    // One line of an account file in file order: a record, or, with no
    // record, a line that is none (empty, a comment, another field count)
    // kept as text. A group record keeps its text too (its member list
    // drops empty items). A rewrite puts every line it leaves alone back
    // byte for byte, at its place.
    template <typename Record>
    struct FileLine {
        std::shared_ptr<Record> record;
        std::string raw;
        // False for a last line that ended without a line feed.
        bool newline = true;

        // The line as the file had it (without its line feed).
        std::string text() const { return record && raw.empty() ? record->line() : raw; }
    };
    using PasswdList = std::vector<FileLine<LocalUser>>;
    using ShadowList = std::vector<FileLine<LocalShadow>>;
    using GroupList = std::vector<FileLine<LocalGroup>>;

    using UserMap = std::map<std::string, LocalUserPtr>;
    using GroupMap = std::map<std::string, LocalGroupPtr>;

    // Record sets ordered by record name.
    struct ByName {
        bool operator()(const LocalObjPtr& a, const LocalObjPtr& b) const { return a->name < b->name; }
    };
    using UserSet = std::set<LocalUserPtr, ByName>;
    using GroupSet = std::set<LocalGroupPtr, ByName>;
    using ObjSet = std::set<LocalObjPtr, ByName>;
    using NameSet = std::set<std::string>;
    // The names of the file accounts by their numeric id (uid or gid).
    using FileAccountIds = std::map<unsigned long long, NameSet>;

    // The process-wide handler, made at the first call.
    static LocalAccountHandler& instance();

    // A handler over other account files (the process-wide one uses the
    // system's). Reads the three string keys once.
    explicit LocalAccountHandler(AccountFilePaths files = AccountFilePaths());
    LocalAccountHandler(const LocalAccountHandler&) = delete;
    LocalAccountHandler& operator=(const LocalAccountHandler&) = delete;

    // Virtual operations, in this order.
    virtual int updateLocalShadowFile(const ShadowList& shadowList, UserMap& zoneUsers);
    virtual PasswordString getUserPasswd(bool forShadow, int state, const PasswordString* current);
    virtual int checkManagedUser(const LocalUser& user, const ShadowList& shadowList);
    virtual void setupExtendedAttrsEx(LocalObj& account, ADObject& zoneObject);
    virtual void clearExtendedAttrs(LocalObj& account);
    virtual void removeLocalGroupAttrs(const GroupSet& groups);
    virtual void addLocalObjAttrsToFile(const ObjSet& accounts);
    virtual void addLocalGroupAttrs(const ObjSet& accounts);
    virtual void removeLocalObjAttrsFromFile(const std::string& path, const ObjSet& accounts);
    virtual void loadUserAcctLockedStatus();
    virtual ~LocalAccountHandler();

    // Rebuilds the maps from the account files and, with management on,
    // merges the zone accounts into the files. force is handed to the zone
    // population. Exceptions of the zone loader reach the caller after
    // cleanup; the maps then keep their contents.
    void reload(bool force);
    // Both the user and the group map are empty.
    bool loadLocalMapsRequired();
    bool isLoaded();
    // Some reload has published its maps (they stay while a later reload
    // runs or fails).
    bool mapsPublished();

    // Queries: reload first while the maps are empty.
    void getManagedUserProfiles(UserSet& enabled, UserSet& removed, UserSet& disabled);
    void getManagedGroupProfiles(GroupSet& enabled, GroupSet& removed);
    void getLocalUsers(UserSet& users);
    void getLocalGroups(GroupSet& groups);
    // Adds the names of the user's local groups (the enabled group of the
    // primary gid text, then the enabled groups that list it) to groups;
    // false, nothing added, for an unknown user or one in REMOVE state.
    bool getLocalUserGroups(const std::string& userName, const std::string& primaryGid, NameSet& groups);
    // Adds the users an always-permit-login assignment reaches ("+" alone
    // for the all-local-users flag, the maps then not read); apu_list.cpp.
    void getAlwaysPermitLoginUsers(const LocalRoleAssignments& assignments, std::set<std::string>& names);

    // The user half of a rewrite: passwd, shadow, then the notification.
    int updateLocalUserFiles(const PasswdList& passwdList, UserMap& zoneUsers, const ShadowList& shadowList);

    // Readers (file order lists; maps by name and by uid or gid, a later
    // key replacing an earlier one). A file that cannot be opened or read
    // raises IOException "Cannot read local system file <path>: <reason>".
    void loadLocalShadowFile(ShadowList& shadowList);
    void loadLocalPasswdFile(const ShadowList& shadowList, PasswdList& passwdList, UserMap& byName,
                             UserMap& byUid);
    void loadLocalGroupFile(GroupList& groupList, GroupMap& byName, GroupMap& byGid);

    // Rewriters.
    int updateLocalPasswdFile(const PasswdList& passwdList, const ShadowList& shadowList, UserMap& zoneUsers,
                              NameSet& added, NameSet& disabled, NameSet& reenabled, NameSet& removed);
    int updateLocalGroupFile(const GroupList& groupList, GroupMap& zoneGroups);

    // The zone accounts into the fresh maps (zone_loaders.cpp).
    void addUsers2Maps(UserMap& usersByName, UserMap& usersByUid, GroupMap& groupsByName, GroupMap& groupsByGid,
                       LocalRoleAssignments& assignments);
    void addGroups2Maps(GroupMap& groupsByName, GroupMap& groupsByGid);

    // The zone records by state. Records that cannot be written safely
    // into the account files, or that would take another account's
    // identity (fileIds: the ids of the file accounts; ids compared as
    // numbers), are left out with a WARN naming the record and the reason
    // (zone_filters.h). The sets are not emptied first.
    void filterManagedUserProfiles(const UserMap& users, const FileAccountIds& fileIds, UserSet& enabled,
                                   UserSet& removed, UserSet& disabled);
    void filterManagedUserProfiles(const UserMap& users, const FileAccountIds& fileIds, ObjSet& enabled,
                                   ObjSet& removed, ObjSet& disabled);
    void filterManagedGroupProfiles(const GroupMap& groups, const FileAccountIds& fileIds, GroupSet& enabled,
                                    GroupSet& removed);
    // Each user's groups from the groups that list it.
    void setLocalUserGroups(UserMap& usersByName, UserMap& usersByUid, GroupMap& groupsByName,
                            GroupMap& groupsByGid);

    // The notification command about the users a rewrite changed.
    void invokeNotificationCli(const NameSet& added, const NameSet& disabled, const NameSet& reenabled,
                               const NameSet& removed);
    bool spawnCommadLine(const std::vector<std::string>& fixed, std::vector<std::string>& pending,
                         const std::string& option, const NameSet& names, unsigned long budget);
    void execCmd(const std::string& path, const std::vector<std::string>& args);

    const AccountFilePaths& files() const noexcept { return m_files; }
    const std::string& actingUser() const noexcept { return m_actingUser; }
    long pid() const noexcept { return m_pid; }

private:
    // One audit event of the category, with the acting user and pid.
    void audit(uint32_t event, const std::string& text) const;
    void audit(const std::vector<std::pair<uint32_t, std::string>>& events) const;
    // The ids of the file users and the file groups.
    static FileAccountIds userIds(const PasswdList& passwdList);
    static FileAccountIds groupIds(const GroupList& groupList);
    // The users of m_removedUsers leave the administrator and member lists
    // of "/etc/gshadow" (when it exists), as userdel does (gshadow.cpp).
    // False when the file had to change and could not be rewritten.
    bool dropRemovedUsersFromGshadow();
    // The names an earlier rewrite could not take out of the group lists
    // join m_removedUsers, but for those with a passwd line again.
    void addPendingRemovals(const NameSet& pending, const PasswdList& passwdList);
    // The three account files are regular files that a rewrite may replace
    // by rename; else ERROR naming the first that is not.
    bool accountFilesReplaceable() const;
    // m_uidMin and m_gidMin from login.defs.
    void loadSystemIdLimits();
    // The steps of reload from the zone load to the published maps.
    void reloadLocked(bool force, bool manage, LocalRoleAssignments& assignments);
    // Waits while another reload runs and none has completed; true when a
    // reload completed meanwhile (its result stands), else this reload is
    // counted as loading.
    bool waitForOthers();
    // Uncounts this reload and wakes the waiting ones.
    void leaveLoading();

    AccountFilePaths m_files;
    long m_pid;
    std::string m_actingUser;
    std::string m_userPasswordField;
    std::string m_disabledPrefix;
    std::string m_groupPasswordField;
    bool m_shadowExists = false;
    bool m_userStrict = false;
    bool m_groupStrict = false;
    NameSet m_protectedUsers;
    Mutex m_loadMutex;
    std::atomic<bool> m_loaded{false};
    int m_loading = 0;
    ReaderWriterLock m_mapsLock;
    UserMap m_localUserMap;
    UserMap m_localUserUidMap;
    GroupMap m_localGroupMap;
    GroupMap m_localGroupGidMap;
    // The ids of the file accounts of the published maps (for the queries).
    FileAccountIds m_fileUserIds;
    FileAccountIds m_fileGroupIds;
    // UID_MIN and GID_MIN of login.defs, read at construction and by every
    // reload: zone records never take the names of the system accounts
    // below them.
    std::atomic<unsigned long long> m_uidMin;
    std::atomic<unsigned long long> m_gidMin;
    // The ids of the file users the passwd rewrite met, for the shadow
    // rewrite of the same reload.
    FileAccountIds m_rewriteUserIds;
    // The users whose lines the passwd rewrite of this reload removed (the
    // zone's removed users and those strict mode deleted), and those whose
    // group lists an earlier rewrite left: the group rewrite takes them out
    // of the member lists, as userdel does.
    NameSet m_removedUsers;
    long m_lastCacheTime = 0;
};

}  // namespace vexo
