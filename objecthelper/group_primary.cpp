// The users whose primary group a group is: the directory does not list
// them in "member", each names the group's token in its primaryGroupID.
// Channel "base.objecthelper.group".
#include <cerrno>
#include <cstdlib>
#include <string>

#include "adobject/entry_value.h"
#include "binding/ldapbind.h"
#include "cache/adcachebind.h"
#include "objecthelper/group_cache_ops.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/sam_hooks.h"
#include "objecthelper/user_object_helper.h"
#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "wire/dn.h"

namespace vexo {

namespace {

constexpr long DEFAULT_PAGE_SIZE = 100;
constexpr CacheOps LOOKUP_OPS = CACHE_OPS_DEFAULT;
using objecthelper_detail::DIRECTORY_ONLY;
using objecthelper_detail::SUBTREE;

// The raw value in base 10; a page below one user (0, negative, not a
// number, absent) would never end the search: the default instead.
int pageSize()
{
    const std::string raw = Props().getRaw(PN::AGENTRIX_PAGED_SEARCH_MAX, "");
    const long size = std::strtol(raw.c_str(), nullptr, 10);
    return size < 1 ? static_cast<int>(DEFAULT_PAGE_SIZE) : static_cast<int>(size);
}

void addMember(ADObject& group, ADAttribute& unixMembers, ADObject& user, const LoggerPtr& logger)
{
    group["_ExpandedADMembers"].add(user.getSID().toString());
    VEXO_LOG(logger, Logger::DEBUG, "adding AD member %s of primary group", entryValue(user, "_dn").c_str());
    if (!user.attributeExists("_UnixName", false))
        return;
    const std::string unixName = entryValue(user, "_UnixName");
    unixMembers.add(unixName);
    group["_MembersDN"].add(sam::GetPrincipalDN(user));
    // An overridden name without a value is kept as an empty one.
    if (toUpper(entryValue(user, "_UnixnameOver")) == "TRUE")
        group["_MembersOvrd"].append(ADValues{entryValue(user, "_OverriddenName")});
    VEXO_LOG(logger, Logger::DEBUG, "adding unix member %s because of primary group", unixName.c_str());
}

}  // namespace

void addPrimaryGroupUsers(ADCacheBinding* binding, ADObject& group, ADAttribute& unixMembers,
                          const CacheOps& cacheOps)
{
    if (!group.attributeExists("primaryGroupToken", false))
        return;
    const LoggerPtr logger = getLogger("base.objecthelper.group");
    const std::string token = entryValue(group, "primaryGroupToken");
    const std::string filter = "(primaryGroupID=" + escapeFilterValue(token) + ")";
    const CacheOps ops = LOOKUP_OPS | (cacheOps & DIRECTORY_ONLY);
    VEXO_LOG(logger, Logger::DEBUG, "Finding users that have %s as their primary group, token %s",
             entryValue(group, "_dn").c_str(), token.c_str());
    try {
        PagedObjectList list;
        binding->pagedSearch(list, pageSize(), filter, "", UserObjectHelper::attrList(), SUBTREE, 0, ops, true,
                             false);
        while (list && list->objects && !list->objects->empty()) {
            for (ADObject& user : *list->objects)
                addMember(group, unixMembers, user, logger);
            if (list->lastPage)
                break;
            binding->nextPage(list, cacheOps);
        }
    } catch (const VEXOException&) {
        VEXO_LOG(logger, Logger::DEBUG, "Problems finding user's that have group %s as their primary group",
                 entryValue(group, "_dn").c_str());
    }
}

}  // namespace vexo
