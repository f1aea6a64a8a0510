// The zone records of the maps sorted by state, for the rewriters and the
// queries; records that cannot be written safely are left out.
#include "localacct/zone_filters.h"

#include <algorithm>
#include <optional>

#include "localacct/account_lines.h"
#include "localacct/lah_logger.h"
#include "localacct/login_defs.h"
#include "runtime/log.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

using localacct::lahLogger;

bool holdsAny(std::string_view text, std::string_view bytes)
{
    return std::any_of(text.begin(), text.end(), [&](char c) { return bytes.find(c) != std::string_view::npos; });
}

constexpr std::string_view kLineBytes{":\n\r\0", 4};
constexpr std::string_view kNameBytes{":,\n\r\0", 5};

bool isWritableText(std::string_view text) { return !holdsAny(text, kLineBytes); }

using Handler = LocalAccountHandler;

const Handler::NameSet& namesWithId(const Handler::FileAccountIds& fileIds, unsigned long long id)
{
    static const Handler::NameSet none;
    const auto found = fileIds.find(id);
    return found != fileIds.end() ? found->second : none;
}

unsigned long long idOf(const std::string& text)
{
    unsigned long long id = 0;
    (void)localacct::parseAccountId(text, id);
    return id;
}

// A record of the zone's that the same rewrite removes from the file: a
// usable zone record in state REMOVED.
bool removedByTheZone(const Handler::LocalUserPtr& user, const Handler::UserMap& users,
                      const Handler::FileAccountIds& fileIds, unsigned long long idMin)
{
    return user->origin == LOCAL_ORIGIN_ZONE && user->state == LOCAL_STATE_REMOVED &&
           unwritableUserField(*user) == nullptr && userIdentityClash(*user, users, fileIds, idMin).empty();
}

bool removedByTheZone(const Handler::LocalGroupPtr& group, const Handler::GroupMap& groups,
                      const Handler::FileAccountIds& fileIds, unsigned long long idMin)
{
    return group->origin == LOCAL_ORIGIN_ZONE && group->state == LOCAL_STATE_REMOVED &&
           unwritableGroupField(*group) == nullptr && groupIdentityClash(*group, groups, fileIds, idMin).empty();
}

// The id of the system account (or group) of the file with that name: one
// below idMin or the overflow id, which the host keeps for itself (sshd,
// sudo, shadow, nobody); none for any other name.
std::optional<unsigned long long> systemIdOf(const std::string& name, const Handler::FileAccountIds& fileIds,
                                             unsigned long long idMin)
{
    for (const auto& [id, names] : fileIds) {
        if ((id < idMin || id == localacct::kOverflowId) && names.count(name) != 0)
            return id;
    }
    return std::nullopt;
}

// The first file account of another name than `name` that holds id and
// keeps it through the rewrite, or "".
template <typename Map>
std::string otherHolder(const std::string& name, unsigned long long id, const Map& records,
                        const Handler::FileAccountIds& fileIds, unsigned long long idMin)
{
    for (const std::string& holder : namesWithId(fileIds, id)) {
        if (holder == name)
            continue;
        const auto found = records.find(holder);
        if (found == records.end() || !removedByTheZone(found->second, records, fileIds, idMin))
            return holder;
    }
    return std::string();
}

template <typename Set>
void filterUsers(const Handler::UserMap& users, const Handler::FileAccountIds& fileIds, unsigned long long uidMin,
                 Set& enabled, Set& removed, Set& disabled)
{
    const LoggerPtr logger = lahLogger();
    for (const auto& [key, user] : users) {
        if (user->origin != LOCAL_ORIGIN_ZONE) {
            VEXO_LOG(logger, Logger::DEBUG, "filterManagedUserProfiles ignore non-managed local user %s",
                     user->name.c_str());
            continue;
        }
        VEXO_LOG(logger, Logger::DEBUG, "filterManagedUserProfiles: local user %s:%d", user->name.c_str(),
                 user->state);
        Set* target = user->state == LOCAL_STATE_ENABLED    ? &enabled
                      : user->state == LOCAL_STATE_REMOVED  ? &removed
                      : user->state == LOCAL_STATE_DISABLED ? &disabled
                                                            : nullptr;
        if (target == nullptr) {
            VEXO_LOG(logger, Logger::DEBUG, "filterManagedUserProfiles: local user's state(%d) is invalid, skipping user %s",
                     user->state, user->name.c_str());
            continue;
        }
        const char* field = unwritableUserField(*user);
        if (!usableZoneRecord("user", user->name, field,
                              field == nullptr ? userIdentityClash(*user, users, fileIds, uidMin) : std::string()))
            continue;
        target->insert(user);
    }
}

}  // namespace

bool usableZoneRecord(const char* kind, const std::string& name, const char* field, const std::string& clash)
{
    if (field != nullptr) {
        VEXO_LOG(lahLogger(), Logger::WARN, "Ignoring managed local %s %s: field %s cannot be written", kind,
                 printableName(name).c_str(), field);
        return false;
    }
    if (!clash.empty()) {
        VEXO_LOG(lahLogger(), Logger::WARN, "Ignoring managed local %s %s: %s", kind, printableName(name).c_str(),
                 clash.c_str());
        return false;
    }
    return true;
}

std::string userIdentityClash(const Handler::LocalUser& user, const Handler::UserMap& users,
                              const Handler::FileAccountIds& fileIds, unsigned long long idMin)
{
    const unsigned long long uid = idOf(user.uid);
    if (uid == 0 || namesWithId(fileIds, 0).count(user.name) != 0)
        return "it would change a uid/gid 0 account";
    if (const std::optional<unsigned long long> system = systemIdOf(user.name, fileIds, idMin))
        return "it would change the system user " + user.name + " (uid " + std::to_string(*system) + ")";
    if (user.state == LOCAL_STATE_REMOVED)
        return std::string();
    if (idOf(user.gid) == 0)
        return "its primary gid " + user.gid + " is 0";
    const std::string holder = otherHolder(user.name, uid, users, fileIds, idMin);
    if (!holder.empty())
        return "uid " + user.uid + " belongs to local user " + holder;
    return std::string();
}

std::string groupIdentityClash(const Handler::LocalGroup& group, const Handler::GroupMap& groups,
                               const Handler::FileAccountIds& fileIds, unsigned long long idMin)
{
    const unsigned long long gid = idOf(group.gid);
    if (gid == 0 || namesWithId(fileIds, 0).count(group.name) != 0)
        return "it would change a uid/gid 0 account";
    if (const std::optional<unsigned long long> system = systemIdOf(group.name, fileIds, idMin))
        return "it would change the system group " + group.name + " (gid " + std::to_string(*system) + ")";
    if (group.state == LOCAL_STATE_REMOVED)
        return std::string();
    const std::string holder = otherHolder(group.name, gid, groups, fileIds, idMin);
    if (!holder.empty())
        return "gid " + group.gid + " belongs to local group " + holder;
    return std::string();
}

bool isWritableAccountName(std::string_view name)
{
    return !name.empty() && name.front() != '+' && name.front() != '-' && !holdsAny(name, kNameBytes);
}

bool isWritableAccountId(std::string_view id)
{
    unsigned long long value = 0;
    return localacct::parseAccountId(id, value);
}

const char* unwritableUserField(const LocalAccountHandler::LocalUser& user)
{
    if (!isWritableAccountName(user.name))
        return "_UnixName";
    if (!isWritableAccountId(user.uid))
        return "_Uid";
    if (!isWritableAccountId(user.gid))
        return "_Gid";
    if (!isWritableText(user.gecos))
        return "_GECOS";
    if (!isWritableText(user.home))
        return "_HomeDirectory";
    if (!isWritableText(user.shell))
        return "_LoginShell";
    return nullptr;
}

const char* unwritableGroupField(const LocalAccountHandler::LocalGroup& group)
{
    if (!isWritableAccountName(group.name))
        return "_UnixName";
    if (!isWritableAccountId(group.gid))
        return "_Gid";
    if (!std::all_of(group.members.begin(), group.members.end(), [](const std::string& m) { return isWritableAccountName(m); }))
        return "_Members";
    return nullptr;
}

void LocalAccountHandler::filterManagedUserProfiles(const UserMap& users, const FileAccountIds& fileIds,
                                                    UserSet& enabled, UserSet& removed, UserSet& disabled)
{
    filterUsers(users, fileIds, m_uidMin.load(), enabled, removed, disabled);
}

void LocalAccountHandler::filterManagedUserProfiles(const UserMap& users, const FileAccountIds& fileIds,
                                                    ObjSet& enabled, ObjSet& removed, ObjSet& disabled)
{
    filterUsers(users, fileIds, m_uidMin.load(), enabled, removed, disabled);
}

void LocalAccountHandler::filterManagedGroupProfiles(const GroupMap& groups, const FileAccountIds& fileIds,
                                                     GroupSet& enabled, GroupSet& removed)
{
    const LoggerPtr logger = lahLogger();
    for (const auto& [key, group] : groups) {
        if (group->origin != LOCAL_ORIGIN_ZONE) {
            VEXO_LOG(logger, Logger::DEBUG, "filterManagedGroupProfiles ignore non-managed local group %s",
                     group->name.c_str());
            continue;
        }
        VEXO_LOG(logger, Logger::DEBUG, "filterManagedGroupProfiles: local group %s:%d", group->name.c_str(),
                 group->state);
        GroupSet* target = group->state == LOCAL_STATE_ENABLED   ? &enabled
                           : group->state == LOCAL_STATE_REMOVED ? &removed
                                                                 : nullptr;
        if (target == nullptr) {
            VEXO_LOG(logger, Logger::DEBUG,
                     "filterManagedGroupProfiles: local group's state(%d) is invalid, skipping group %s", group->state,
                     group->name.c_str());
            continue;
        }
        const char* field = unwritableGroupField(*group);
        const std::string clash =
            field == nullptr ? groupIdentityClash(*group, groups, fileIds, m_gidMin.load()) : std::string();
        if (!usableZoneRecord("group", group->name, field, clash))
            continue;
        target->insert(group);
    }
}

}  // namespace vexo
