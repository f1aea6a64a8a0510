#include "objecthelper/nss_utils.h"

#include <algorithm>

#include "adobject/entry_value.h"
#include "objecthelper/group_membership_hooks.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/helper_loggers.h"
#include "objecthelper/userlookup.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

using objecthelper_detail::nssLogger;

// Group lookups and the directory's validation read through the cache.
constexpr CacheOps kLookupOps = CACHE_OPS_DEFAULT;
// The member lists rebuilt now (the 0x008 bit: refresh even when fresh).
constexpr CacheOps kRefreshOps = CACHE_OPS_DEFAULT | 0x008;

bool usableGroup(ADObject& group) { return hasObject(group) && !isNegativeEntry(group); }

// A sorted member list holds name.
bool sortedListHolds(ADObject& group, const char* list, const std::string& name)
{
    if (!group.attributeExists(list, true))
        return false;
    const ADValues& members = group[list].m_values;
    return std::binary_search(members.begin(), members.end(), name);
}

// The group's gid for the primary-group test; -1 without one.
long primaryTestGid(ADObject& group)
{
    if (group.attributeExists("_OverriddenId", true) &&
        Props().getBool("nss.passwd.override.gid.overridden.ignore", false))
        return getIntAttr(group, "_OverriddenId", -1);
    if (group.attributeExists("_Gid", true))
        return getIntAttr(group, "_Gid", -1);
    return -1;
}

bool onExpansionStack(const std::string& dn)
{
    const std::vector<std::string>& stack = GroupObjectHelper::expansionStack();
    return !dn.empty() && std::find(stack.begin(), stack.end(), dn) != stack.end();
}

}  // namespace

bool isUserInNameList(const ValueList& list, const std::string& name, const std::string& upn)
{
    if (list.empty())
        return false;
    if (std::find(list.begin(), list.end(), name) != list.end())
        return true;
    for (const std::string& element : list) {
        const size_t at = element.find('@');
        if (at != std::string::npos && element.substr(0, at + 1) + toUpper(element.substr(at + 1)) == upn)
            return true;
    }
    return false;
}

bool IsUserInGroup(const ValueList& groups, ADObject& user, int mode, bool primaryOnly)
{
    if (groups.empty())
        return false;
    const LoggerPtr logger = nssLogger();
    const std::string unixName = entryValue(user, "_UnixName");
    std::vector<std::string> pending;
    for (const std::string& name : groups) {
        ADObject group = findMembershipGroup(name, false, kLookupOps);
        if (!usableGroup(group)) {
            VEXO_LOG(logger, Logger::DEBUG, "Group not found: %s", name.c_str());
            continue;
        }
        if (user.attributeExists("_Gid", true) && primaryTestGid(group) == getIntAttr(user, "_Gid", -1))
            return true;
        if (primaryOnly)
            continue;
        if (onExpansionStack(entryValue(group, "_dn"))) {
            VEXO_LOG(logger, Logger::DEBUG, "Assuming %s is a member of working group %s", unixName.c_str(),
                     name.c_str());
            return true;
        }
        if (group.attributeExists("_Members", false)) {
            if (sortedListHolds(group, "_Members", unixName))
                return true;
            if (toUpper(entryValue(group, "_MembershipOver")) == "TRUE")
                continue;
            if (sortedListHolds(group, "_MembersOvrd", unixName))
                return true;
            continue;
        }
        pending.push_back(name);
    }
    const GroupMembershipHooks& hooks = groupMembershipHooks();
    if (pending.empty() || hooks.validateUserGroup == nullptr)
        return false;
    CacheOps ops = kLookupOps;
    return hooks.validateUserGroup(user, pending, mode, ops);
}

void RefreshPamControlGroups()
{
    const LoggerPtr logger = nssLogger();
    for (const char* key : {"pam.allow.groups", "pam.deny.groups"}) {
        const std::shared_ptr<const ValueList> names = Props().getValueList(key, "");
        for (const std::string& name : *names) {
            VEXO_LOG(logger, Logger::TRACE, "Refresh PAM allow/deny group: %s", name.c_str());
            ADObject group = findMembershipGroup(name, true, kLookupOps);
            if (!hasObject(group) || isNegativeEntry(group)) {
                VEXO_LOG(logger, Logger::WARN, "Invalid group name %s in pam.allow or pam.deny property.",
                         name.c_str());
                continue;
            }
            if (groupMembershipHooks().refreshGroupUsers != nullptr)
                groupMembershipHooks().refreshGroupUsers(group, kRefreshOps);
        }
    }
}

}  // namespace vexo
