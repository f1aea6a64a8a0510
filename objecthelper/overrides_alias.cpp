// The override lookups the object helpers call. A unit of its own: a test
// program may link scripted definitions of exactly these in its place.
#include "objecthelper/group_membership_hooks.h"
#include "objecthelper/overrides.h"
#include "objecthelper/userlookup.h"
#include "runtime/log.h"
#include "runtime/string_util.h"

namespace vexo {

std::string PasswdOverrideAlias(const std::string& name) { return OverrideAlias(getPasswdOverrideList(), name); }

std::string GroupOverrideAlias(const std::string& name) { return OverrideAlias(getGroupOverrideList(), name); }

std::string PasswdOverrideAliasById(uint32_t id) { return OverrideAlias(getPasswdOverrideList(), id); }

std::string GroupOverrideAliasById(uint32_t id) { return OverrideAlias(getGroupOverrideList(), id); }

ADObjectList NssGetOverrideGroupsWithMembers()
{
    ADObjectList groups;
    const OverrideList list = getGroupOverrideList();
    if (overridesInForce(list)) {
        for (const std::string& entry : *list) {
            if (entry.empty() || entry[0] != '+')
                continue;
            std::string line = entry;
            const std::string selector = popOverrideField(line);
            ADObject group = findMembershipGroup(selector, true, CACHE_OPS_DEFAULT);
            if (hasObject(group) && group.attributeExists("_MembershipOver", true) &&
                toUpper(std::string(group["_MembershipOver"])) == "TRUE")
                groups->push_back(group);
        }
    }
    VEXO_LOG(Logger::GetThreadPrivateLogger("daemon.override"), Logger::DEBUG,
             "Found %ld groups with membership override", static_cast<long>(groups->size()));
    return groups;
}

}  // namespace vexo
