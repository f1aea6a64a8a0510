#include "objecthelper/member_refresh.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "adobject/entry_value.h"
#include "cache/vexocache.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/group_expand.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/group_walk_internal.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/sam_hooks.h"
#include "objecthelper/zonehier.h"
#include "runtime/mutex.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "runtime/timequeue.h"
#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

constexpr const char* VISIBLE_CHECK_KEY = "agentrix.cache.group.membership.visible.check";

std::string taskIdOf(const std::string& dn, CacheOps cacheOps)
{
    return stringPrintf("MemberRefresh: %s ops:0x%x", dn.c_str(), cacheOps);
}

void refreshNow(ADObject& group, const CacheOps& cacheOps, Mutex* refreshMutex)
{
    if (refreshMutex == nullptr) {
        refreshGroupUsers(group, cacheOps);
        return;
    }
    Lock lock(*refreshMutex);
    refreshGroupUsers(group, cacheOps);
}

}  // namespace

RefreshMembers::RefreshMembers(std::string dnArg, const Guid& guidArg, CacheOps ops)
    : groupDN(std::move(dnArg)), groupGuid(guidArg), taskId(taskIdOf(groupDN, ops)), cacheOps(ops)
{
}

bool RefreshMembers::isDeDupable() { return true; }

bool RefreshMembers::keepQueuedItem(int64_t) { return true; }

std::string RefreshMembers::getID() { return taskId; }

void RefreshMembers::run()
{
    const char* const function = "run";
    const LoggerPtr logger = groupWalkLogger();
    GROUP_LOG(logger, function, Logger::DEBUG, "Background group members refresh start");
    HelperAgent* agent = helperAgent();
    VexoCache* cache = agent != nullptr ? agent->agentDCCache() : nullptr;
    if (cache == nullptr)
        return;
    ADObject group = cache->fetch(groupGuid);
    if (isEmptyObject(group) || group.attributeExists("_negativeResponse", true)) {
        GROUP_LOG(logger, function, Logger::DEBUG, "Can't find GUID %s in cache. Skipping member update.",
                  groupGuid.toHex().c_str());
    } else if (!group.attributeExists("groupType", true) ||
               static_cast<int32_t>(getUIntAttr(group, "groupType", 0)) >= 0) {
        GROUP_LOG(logger, function, Logger::INFO, "Group '%s' was skipped because this is a distribution group",
                  entryValue(group, "_dn").c_str());
    } else if (!GroupObjectHelper::instance().expiredMembers(group, cacheOps, 0)) {
        GROUP_LOG(logger, function, Logger::DEBUG, "BG member refresh for %s skipped: no longer expired",
                  entryValue(group, "_dn").c_str());
    } else {
        const bool rebuilt = refreshGroupUsers(group, cacheOps);
        GROUP_LOG(logger, function, Logger::DEBUG, "refreshGroupUsers: rebuilt %d", rebuilt ? 1 : 0);
        if (!rebuilt && Props().getBool(VISIBLE_CHECK_KEY, true) && !group.attributeExists("_FakeObject", true))
            updateGroupUsersVisibility(group, cacheOps);
    }
    GROUP_LOG(logger, function, Logger::DEBUG, "Background group members refresh finished");
}

bool scheduleMemberRefresh(ADObject group, CacheOps cacheOps)
{
    TimeQueue* queue = getTimeQueue("bg-SECOND", false, 0);
    if (queue == nullptr)
        return false;
    try {
        checkNullObject(group);
        const std::string dn = std::string(group["_dn"]);
        queue->post(std::make_shared<RefreshMembers>(dn, group.getGuid(), cacheOps));
        return true;
    } catch (const EndOfFileException&) {
        return false;
    } catch (const std::exception& error) {
        GROUP_LOG(groupWalkLogger(), "scheduleMemberRefresh", Logger::ERROR, "scheduleMemberRefresh: %s",
                  error.what());
        return false;
    }
}

bool refreshGroupUsers(ADObject& group, const CacheOps& cacheOps)
{
    const std::shared_ptr<ExtSchema> schema = ZoneHierarchy::instance().getSchema(1);
    if (schema && schema->checkAllowGroupRefresh(group))
        return false;
    try {
        DoneGroups done;
        return fetchGroupUsers(group, done, cacheOps);
    } catch (const VEXOException&) {
        GROUP_LOG(groupWalkLogger(), "refreshGroupUsers", Logger::DEBUG, "refreshGroupUsers %s: failed. Try again later",
                  entryValue(group, "_dn").c_str());
        return false;
    }
}

void checkMembershipRefresh(ADObject& group, const CacheOps& cacheOps, int ad, Mutex* refreshMutex)
{
    const int verdict = GroupObjectHelper::_chkMemberRefresh(group, cacheOps, ad);
    if (verdict == 1) {
        refreshNow(group, cacheOps, refreshMutex);
    } else if (verdict == 2) {
        if (scheduleMemberRefresh(group, cacheOps)) {
            GROUP_LOG(groupWalkLogger(), "checkMembershipRefresh", Logger::DEBUG,
                      "checkGroupMembership: returning group's members from cache %s", entryValue(group, "_dn").c_str());
            return;
        }
        refreshNow(group, cacheOps, refreshMutex);
    }
}

void updateGroupUsersVisibility(ADObject& group, const CacheOps& cacheOps)
{
    const char* const function = "updateGroupUsersVisibility";
    const LoggerPtr logger = groupWalkLogger();
    HelperAgent* agent = helperAgent();
    VexoCache* cache = agent != nullptr ? agent->agentDCCache() : nullptr;
    if (cache == nullptr)
        return;
    ADAttribute& members = group["_Members"];
    ADAttribute& membersDN = group["_MembersDN"];
    ADAttribute& membersOvrd = group["_MembersOvrd"];
    members = ADValues{};
    membersDN = ADValues{};
    membersOvrd = ADValues{};
    const ADValues expanded = group.attributeExists("_ExpandedADMembers", false) ? group["_ExpandedADMembers"].m_values
                                                                                 : ADValues{};
    ZoneHierarchy& zones = ZoneHierarchy::instance();
    for (const std::string& value : expanded) {
        try {
            SID sid;
            sid.fromMSString(value);
            ADObject user = cache->fetch(ADObjectHelper::instance().indexOfSid(sid));
            if (isEmptyObject(user)) {
                GROUP_LOG(logger, function, Logger::DEBUG, "update visible: sid notin cache %s", sid.toString().c_str());
                continue;
            }
            if (!user.attributeExists("_UnixName", true)) {
                GROUP_LOG(logger, function, Logger::DEBUG, "update visible: not a unix user");
                continue;
            }
            const std::string name = entryValue(user, "_UnixName");
            if (user.getCategory() != "Person") {
                GROUP_LOG(logger, function, Logger::DEBUG, "update visible: %s not a user", name.c_str());
                continue;
            }
            CacheOps ops = cacheOps;
            if (!zones.updateUserAccess(user, ops)) {
                GROUP_LOG(logger, function, Logger::DEBUG, "update visible: not visible: user %s sysright %d visible 0x%x",
                          name.c_str(), getIntAttr(user, "_SysRights", 0),
                          static_cast<unsigned>(getIntAttr(user, "_ZoneVisible", 0)));
                continue;
            }
            members.add(name, true, false);
            membersDN.add(sam::GetPrincipalDN(user), true, false);
            if (toUpper(entryValue(user, "_UnixnameOver")) == "TRUE")
                membersOvrd.add(entryValue(user, "_OverriddenName"), true, false);
            GROUP_LOG(logger, function, Logger::DEBUG, "update visible: adding unix member %s", name.c_str());
        } catch (const std::exception&) {
            GROUP_LOG(logger, function, Logger::DEBUG, "update visible:  bad ext DN %s", value.c_str());
        }
    }
    sortUniqueValues(members);
    sortUniqueValues(membersDN);
    sortUniqueValues(membersOvrd);
    cache->storeUpdateAttrs(group, {"_Members", "_MembersDN", "_MembersOvrd"}, true);
}

}  // namespace vexo
