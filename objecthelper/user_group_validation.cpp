#include "objecthelper/user_group_validation.h"

#include <algorithm>

#include "adobject/entry_value.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/usergroupsoh.h"
#include "runtime/log.h"
#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

const char* kindWord(int nameKind)
{
    switch (nameKind) {
    case GROUP_NAMES_UNIX:
        return "unix";
    case GROUP_NAMES_WINDOWS:
        return "windows";
    default:
        return "windows or unix";
    }
}

ADObject findGroup(const std::string& name, int nameKind, const CacheOps& cacheOps)
{
    switch (nameKind) {
    case GROUP_NAMES_UNIX:
        return GroupObjectHelper::findGroupByUnixName(name, true, cacheOps);
    case GROUP_NAMES_WINDOWS:
        return GroupObjectHelper::findGroupByName(name, cacheOps);
    case GROUP_NAMES_EITHER:
        return GroupObjectHelper::findGroupByAnyName(name, true, cacheOps);
    default:
        return ADObject(static_cast<ADObjectImpl*>(nullptr));
    }
}

bool sortedHolds(ADObject& object, const char* attribute, const std::string& value)
{
    if (!object.attributeExists(attribute, true))
        return false;
    const ADValues& values = object[attribute].m_values;
    return std::binary_search(values.begin(), values.end(), value);
}

bool sameGid(ADObject& user, ADObject& group)
{
    return user.attributeExists("_Gid", true) && group.attributeExists("_Gid", true) &&
           entryValue(user, "_Gid") == entryValue(group, "_Gid");
}

bool overridden(ADObject& group)
{
    return group.attributeExists("_MembershipOver", true) && getBoolAttr(group, "_MembershipOver", false);
}

}  // namespace

bool internalValidateUserGroup(ADObject& user, const std::vector<std::string>& groups, int nameKind, bool skipGid,
                               CacheOps& cacheOps)
{
    const LoggerPtr logger = getLogger("base.aduser");
    const std::string account = entryValue(user, "sAMAccountName");
    if (logger && logger->isLevelEnabled(Logger::DEBUG)) {
        std::string names;
        for (const std::string& group : groups)
            names += " " + group;
        VEXO_LOG(logger, Logger::DEBUG, "Validating %s is member one of the %s group(s)%s", account.c_str(),
                 kindWord(nameKind), names.c_str());
    }
    try {
        fetchGroups(user, cacheOps);
        for (const std::string& name : groups) {
            ADObject group = findGroup(name, nameKind, cacheOps);
            if (isEmptyObject(group) || group.attributeExists("_negativeResponse", false))
                continue;
            if (!skipGid && sameGid(user, group)) {
                VEXO_LOG(logger, Logger::DEBUG, "%s is a member one of the group %s by its GID", account.c_str(),
                         name.c_str());
                return true;
            }
            if (!sortedHolds(user, "_groupSidList", group.getSID().toString()))
                continue;
            if (nameKind == GROUP_NAMES_UNIX && overridden(group) &&
                !sortedHolds(group, "_Members", entryValue(user, "_UnixName"))) {
                VEXO_LOG(logger, Logger::DEBUG,
                         "Although %s is a member of group %s, it was rejected because of group overrides ",
                         account.c_str(), name.c_str());
                continue;
            }
            VEXO_LOG(logger, Logger::DEBUG, "%s is a member one of the group %s", account.c_str(), name.c_str());
            return true;
        }
    } catch (const VEXOException&) {
        // The membership cannot be had: no proof of membership.
    }
    VEXO_LOG(logger, Logger::DEBUG, "%s is NOT a member one of the group(s)", account.c_str());
    return false;
}

bool validateUserGroup(ADObject& user, const std::vector<std::string>& groups, int nameKind, CacheOps& cacheOps)
{
    return internalValidateUserGroup(user, groups, nameKind, false, cacheOps);
}

}  // namespace vexo
