// When a group's directory and Unix member lists are to be built again,
// the nested groups' change check by update sequence number, and the
// stamping of rebuilt lists. Channel "base.objecthelper.group".
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "cache/adcachebind.h"
#include "cache/vexocache.h"
#include "discovery/netstate.h"
#include "net/netclock.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/group_cache_ops.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/group_walk_internal.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/helper_loggers.h"
#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "wire/dn.h"

namespace vexo {

namespace {

constexpr const char* EXPIRES_KEY = "agentrix.cache.expires";
constexpr const char* USN_CHECK_KEY = "agentrix.group.membership.subgroup.usncheck";
constexpr const char* IGNORE_BLOCKED_KEY = "agentrix.group.ignore.blocked.domain.members";
constexpr int DEFAULT_EXPIRES = 3600;
constexpr long DEFAULT_BATCH = 100;
// Bytes reserved in the filter for each DN/USN term.
constexpr std::size_t TERM_RESERVE = 100;
constexpr CacheOps FORCED_REFRESH = 0x800;
using objecthelper_detail::DIRECTORY_ONLY;
using objecthelper_detail::SUBTREE;

using objecthelper_detail::groupLogger;

struct MemberList {
    const char* attribute;
    const char* acquired;
    const char* kind;
};

MemberList memberList(int ad)
{
    if (ad != 0)
        return {"_ExpandedADMembers", "_MembershipAcquired", "AD"};
    return {"_Members", "_UnixMembershipAcquired", "UNIX"};
}

int64_t acquiredTime(ADObject& group, const char* name)
{
    return group.attributeExists(name, true) ? group[name].toInt64() : 0;
}

// now - acquired on the low 32 bits of both, as a signed 32-bit number.
int32_t ageOf(int64_t now, int64_t acquired)
{
    return static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(acquired));
}

// ".group.membership", else ".group", else the general age; -1 disables.
int membershipExpires()
{
    const Properties& props = Props();
    const long general = props.getTime(EXPIRES_KEY, 's', DEFAULT_EXPIRES);
    const long group = props.getTime(std::string(EXPIRES_KEY) + ".group", 's', static_cast<int>(general));
    return static_cast<int>(props.getTime(std::string(EXPIRES_KEY) + ".group.membership", 's', static_cast<int>(group)));
}


// The object's USN, remembered in its field once read from "uSNChanged".
int64_t usnOf(ADObject& object)
{
    if (object.getUsn() == 0 && object.attributeExists("uSNChanged", true))
        object.setUsn(object["uSNChanged"].toInt64());
    return object.getUsn();
}

// The cached copy of a sub-group; a null handle when the cache has none
// that can be used.
ADObject cachedSubGroup(const std::string& dn)
{
    HelperAgent* agent = helperAgent();
    VexoCache* cache = agent != nullptr ? agent->agentDCCache() : nullptr;
    if (cache == nullptr)
        return ADObject(static_cast<ADObjectImpl*>(nullptr));
    ADObject copy = cache->fetch(ADObjectHelper::instance().indexOf(dn));
    if (isEmptyObject(copy) || copy.attributeExists("_negativeResponse", true))
        return ADObject(static_cast<ADObjectImpl*>(nullptr));
    return copy;
}

}  // namespace

std::size_t fetchBatchSize()
{
    const long count = Props().getInt(PN::AGENTRIX_FETCH_OBJECT_COUNT, DEFAULT_BATCH);
    return static_cast<std::size_t>(count < 1 ? DEFAULT_BATCH : count);
}

bool GroupObjectHelper::expiredMembers(ADObject& group, const CacheOps& cacheOps, int ad)
{
    const LoggerPtr logger = groupLogger();
    const int64_t acquiredAD = acquiredTime(group, "_MembershipAcquired");
    const int64_t acquiredUnix = acquiredTime(group, "_UnixMembershipAcquired");
    const int64_t now = netNow();
    const int32_t ageAD = ageOf(now, acquiredAD);
    const int32_t ageUnix = ageOf(now, acquiredUnix);
    const int refresh = getRefreshTime();
    const int expires = membershipExpires();
    VEXO_LOG(logger, Logger::TRACE,
             "Group expired members %s: acquired(AD):%lld acquired(UNIX):%lld age(AD):%d age(UNIX):%d  expires:%d  "
             "refresh:%d",
             entryValue(group, "_dn").c_str(), static_cast<long long>(acquiredAD),
             static_cast<long long>(acquiredUnix), ageAD, ageUnix, expires, refresh);
    if (expires < 0) {
        VEXO_LOG(logger, Logger::TRACE, "Group expired members: caching disabled");
        return true;
    }
    if (mustRefresh(group)) {
        VEXO_LOG(logger, Logger::TRACE, "Group expired members: cachepurge");
        return true;
    }
    const MemberList list = memberList(ad);
    const int64_t acquired = ad != 0 ? acquiredAD : acquiredUnix;
    const int32_t age = ad != 0 ? ageAD : ageUnix;
    const bool forced = refresh < age && (cacheOps & FORCED_REFRESH) != 0;
    const char* outcome = nullptr;
    if (acquired == 0)
        outcome = forced ? "user forced" : "first time";
    else if (mustRefreshBasedOnTime(acquired))
        outcome = "cachepurge";
    else if (forced)
        outcome = "user forced";
    else if (age > expires)
        outcome = "expired";
    if (outcome == nullptr)
        return false;
    VEXO_LOG(logger, Logger::TRACE, "Group expired members: %s (%s)", outcome, list.kind);
    return true;
}

int GroupObjectHelper::_chkMemberRefresh(ADObject& group, const CacheOps& cacheOps, int ad)
{
    const LoggerPtr logger = groupLogger();
    const std::string dn = std::string(group["_dn"]);
    const MemberList list = memberList(ad);
    const std::string category = group.getCategory();
    if (category.empty()) {
        VEXO_LOG(logger, Logger::DEBUG, "ChkMemberRefresh %s: Partial object", dn.c_str());
        return 1;
    }
    group.ADObjAssert(category == "Group", "group.category() == AD_GROUP_CATEGORY", __FILE__, __LINE__);
    if (group.attributeExists("_FakeObject", true)) {
        VEXO_LOG(logger, Logger::TRACE, "ChkMemberRefresh %s: Fake object", dn.c_str());
        return 0;
    }
    if (ad == 0 && group.attributeExists("_MembershipOver", true) && group["_MembershipOver"].toBool()) {
        VEXO_LOG(logger, Logger::TRACE, "ChkMemberRefresh %s: overridden", dn.c_str());
        return 0;
    }
    if (!group.attributeExists(list.attribute, false)) {
        VEXO_LOG(logger, Logger::DEBUG, "ChkMemberRefresh %s: no members (%s)", dn.c_str(), list.kind);
        return 1;
    }
    if (instance().expiredMembers(group, cacheOps, ad)) {
        VEXO_LOG(logger, Logger::DEBUG, "ChkMemberRefresh %s: expired (%s)", dn.c_str(), list.kind);
        return 2;
    }
    VEXO_LOG(logger, Logger::TRACE, "ChkMemberRefresh %s: up to date (%d %s members)", dn.c_str(),
             static_cast<int>(group[list.attribute].size()), list.kind);
    return 0;
}

bool GroupObjectHelper::subGroupsNeedRefresh(ADObject& group, const CacheOps& cacheOps)
{
    const LoggerPtr logger = groupLogger();
    if (!Props().getBool(USN_CHECK_KEY, true)) {
        VEXO_LOG(logger, Logger::DEBUG, "sub group USN check is turned off.");
        return true;
    }
    const std::string dn = std::string(group["_dn"]);
    if ((cacheOps & DIRECTORY_ONLY) == 0) {
        if (!group.attributeExists("_SubGroups", false) || !group.attributeExists("_Members", false)) {
            VEXO_LOG(logger, Logger::DEBUG,
                     "group %s has not fetched group members or sub groups yet, need refetch.", dn.c_str());
            return true;
        }
    } else if (!group.attributeExists("_SubGroups", false)) {
        VEXO_LOG(logger, Logger::DEBUG, "group %s has not expanded sub groups yet, need refetch.", dn.c_str());
        return true;
    }
    const ADValues subGroups = group["_SubGroups"].m_values;
    VEXO_LOG(logger, Logger::DEBUG, "subGroupsNeedRefresh group %s and its %d sub group(s)", dn.c_str(),
             static_cast<int>(subGroups.size()));

    std::map<std::string, ADObjectList> byDomain;
    auto listOf = [&byDomain](const std::string& domain) -> ADObjectListImpl& {
        ADObjectList& list = byDomain[toLower(domain)];
        if (!list)
            list = ADObjectList();
        return *list;
    };
    for (const std::string& subDN : subGroups) {
        ADObject copy = cachedSubGroup(subDN);
        if (!copy) {
            VEXO_LOG(logger, Logger::DEBUG, "group %s sub group %s not in cache, need refetch.", dn.c_str(),
                     subDN.c_str());
            return true;
        }
        listOf(dnToDomain(subDN)).push_back(copy);
    }
    listOf(dnToDomain(dn)).push_back(group);

    const std::size_t batch = fetchBatchSize();
    const bool ignoreBlocked = Props().getBool(IGNORE_BLOCKED_KEY, false);
    const char* const* attrs = vexo::attrListForCategory("Group");
    HelperAgent* agent = helperAgent();
    for (auto& [domain, objects] : byDomain) {
        if (ignoreBlocked && NetworkState::isDomainBlocked(domain)) {
            VEXO_LOG(logger, Logger::DEBUG, "ignore usnchanged check for subgroup from blocked domain: %s",
                     domain.c_str());
            continue;
        }
        if (agent == nullptr)
            return true;
        ADCacheBinding* binding = agent->getBinding(domain);
        auto next = objects->begin();
        while (next != objects->end()) {
            std::string terms;
            terms.reserve(batch * TERM_RESERVE);
            std::size_t count = 0;
            for (; next != objects->end() && count < batch; ++next, ++count) {
                ADObject& object = *next;
                terms += "(&(distinguishedName=" + escapeFilterValue(std::string(object["_dn"])) +
                         ")(uSNChanged=" + std::to_string(usnOf(object)) + "))";
            }
            const std::string filter = count > 1 ? "(|" + terms + ")" : terms;
            VEXO_LOG(logger, Logger::TRACE, "subGroupsNeedRefresh filter %s.", filter.c_str());
            std::size_t found = 0;
            try {
                const ADObjectList result =
                    binding->search(filter, "", attrs, SUBTREE, 0, DIRECTORY_ONLY, false, false);
                found = result ? result->size() : 0;
            } catch (const VEXOException& error) {
                VEXO_LOG(logger, Logger::DEBUG, "group %s failed to batch search sub groups: %s, need refetch.",
                         dn.c_str(), error.what());
                return true;
            }
            if (found != count) {
                VEXO_LOG(logger, Logger::DEBUG, "group %s found %d sub groups changed", dn.c_str(),
                         static_cast<int>(count) - static_cast<int>(found));
                return true;
            }
        }
    }
    VEXO_LOG(logger, Logger::DEBUG, "group %s no sub groups change found", dn.c_str());
    return false;
}

void GroupObjectHelper::updateGroupMembersAttr(ADObject& group, VexoCache& cache, bool unixUpdated)
{
    group["_MembershipAcquired"] = static_cast<int64_t>(netNow());
    std::vector<std::string> names = {"_MembershipAcquired", "member", "_ExpandedADMembers", "_SubGroups"};
    if (unixUpdated) {
        group["_UnixMembershipAcquired"] = static_cast<int64_t>(netNow());
        names.insert(names.end(), {"_UnixMembershipAcquired", "_Members", "_MembersDN", "_MembersOvrd"});
    }
    VEXO_LOG(groupLogger(), Logger::DEBUG, "updateGroupMembersAttr %s: AD Acquired=%lld UNIX Acquired:%lld  UnixUpdated=%s",
             entryValue(group, "_dn").c_str(), static_cast<long long>(acquiredTime(group, "_MembershipAcquired")),
             static_cast<long long>(acquiredTime(group, "_UnixMembershipAcquired")), unixUpdated ? "yes" : "no");
    cache.storeUpdateAttrs(group, names, true);
}

}  // namespace vexo
