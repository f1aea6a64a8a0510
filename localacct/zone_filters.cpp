// The zone records of the maps sorted by state, for the rewriters and the
// queries; records that cannot be written safely are left out.
#include "localacct/zone_filters.h"

#include <algorithm>

#include "runtime/log.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

LoggerPtr lahLogger() { return getLogger("base.lah"); }

bool holdsAny(std::string_view text, std::string_view bytes)
{
    return std::any_of(text.begin(), text.end(), [&](char c) { return bytes.find(c) != std::string_view::npos; });
}

constexpr std::string_view kLineBytes{":\n\r\0", 4};
constexpr std::string_view kNameBytes{":,\n\r\0", 5};

bool isWritableText(std::string_view text) { return !holdsAny(text, kLineBytes); }

template <typename Set>
void filterUsers(const LocalAccountHandler::UserMap& users,
                 const LocalAccountHandler::NameSet& idZeroNames, Set& enabled, Set& removed, Set& disabled)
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
        if (!usableZoneRecord("user", user->name, unwritableUserField(*user),
                    user->uid == "0" || idZeroNames.count(user->name) != 0))
            continue;
        target->insert(user);
    }
}

}  // namespace

bool usableZoneRecord(const char* kind, const std::string& name, const char* field, bool idZero)
{
    if (field != nullptr) {
        VEXO_LOG(lahLogger(), Logger::WARN, "Ignoring managed local %s %s: field %s cannot be written", kind,
                 printableName(name).c_str(), field);
        return false;
    }
    if (idZero) {
        VEXO_LOG(lahLogger(), Logger::WARN, "Ignoring managed local %s %s: it would change a uid/gid 0 account", kind,
                 printableName(name).c_str());
        return false;
    }
    return true;
}

bool isWritableAccountName(std::string_view name)
{
    return !name.empty() && name.front() != '+' && name.front() != '-' && !holdsAny(name, kNameBytes);
}

bool isWritableAccountId(std::string_view id)
{
    return !id.empty() && id.size() <= 10 && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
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

void LocalAccountHandler::filterManagedUserProfiles(const UserMap& users, const NameSet& idZeroNames,
                                                    UserSet& enabled, UserSet& removed, UserSet& disabled)
{
    filterUsers(users, idZeroNames, enabled, removed, disabled);
}

void LocalAccountHandler::filterManagedUserProfiles(const UserMap& users, const NameSet& idZeroNames, ObjSet& enabled,
                                                    ObjSet& removed, ObjSet& disabled)
{
    filterUsers(users, idZeroNames, enabled, removed, disabled);
}

void LocalAccountHandler::filterManagedGroupProfiles(const GroupMap& groups, const NameSet& idZeroNames,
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
        if (!usableZoneRecord("group", group->name, unwritableGroupField(*group),
                    group->gid == "0" || idZeroNames.count(group->name) != 0))
            continue;
        target->insert(group);
    }
}

}  // namespace vexo
