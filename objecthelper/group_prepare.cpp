// A group fetched from the directory, shaped before the cache keeps it.
// Channel "base.objecthelper.group".
#include <string>

#include "adnames/ntlm_separators.h"
#include "adobject/entry_value.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/helper_loggers.h"
#include "objecthelper/zonehier.h"
#include "runtime/log.h"
#include "wire/dn.h"

namespace vexo {

namespace {

constexpr uint32_t SECURITY_GROUP = 0x80000000U;
// "_ExtensionsFilter" of a group while the zone hierarchy extends it.
constexpr int GROUP_EXTENSION = 4;

using objecthelper_detail::groupLogger;

// Gives fresh the cached attribute with all its values (an empty list
// too: an empty "_SubGroups" says the expansion found none) when fresh has
// no such attribute.
void carry(ADObject& fresh, ADObject& cached, const char* name)
{
    if (!fresh.attributeExists(name, false) && cached.attributeExists(name, false))
        fresh[name] = cached[name].m_values;
}

bool membershipOverridden(ADObject& object)
{
    return object.attributeExists("_MembershipOver", true) && object["_MembershipOver"].toBool();
}

}  // namespace

void GroupObjectHelper::prepare(ADObject& fresh, ADObject& cached, const CacheOps& cacheOpsIn)
{
    checkNullObject(fresh);
    if (fresh.attributeExists("_negativeResponse", false) || fresh.attributeExists("_FakeObject", false))
        return;
    const uint32_t groupType = getUIntAttr(fresh, "groupType", 0);
    if ((groupType & SECURITY_GROUP) == 0) {
        if (cached && fresh.getCache() == nullptr && (cacheOpsIn & CACHE_OPS_WRITE) != 0)
            clearIndexes(cached);
        return;
    }
    CacheOps cacheOps = cacheOpsIn;
    const LoggerPtr logger = groupLogger();
    VEXO_LOG(logger, Logger::DEBUG, "prepare %s, cacheOps %x, new usn %s, old usn %s",
             entryValue(fresh, "_dn").c_str(), static_cast<unsigned>(cacheOps),
             entryValue(fresh, "uSNChanged").c_str(), cached ? entryValue(cached, "uSNChanged").c_str() : "none");
    fresh["_ExtensionsFilter"] = GROUP_EXTENSION;
    ZoneHierarchy::instance().extendObjectByDomain(fresh, cacheOps);
    fresh.removeAttribute("_ExtensionsFilter");
    genNtlmName(fresh);
    if (!cached)
        return;
    preserveMemberAttrs(fresh, cached);
    if ((cacheOpsIn & CACHE_OPS_WRITE) != 0 && indexChanged(cached, fresh)) {
        VEXO_LOG(logger, Logger::TRACE, "re-writing indexes for group %s", entryValue(fresh, "cn").c_str());
        clearIndexes(cached);
        fresh.setIndexed(false);
    } else if (fresh.isIndexed()) {
        VEXO_LOG(logger, Logger::TRACE, "using existing indexes for group %s", entryValue(fresh, "cn").c_str());
    }
}

void GroupObjectHelper::preserveCachedAttrs(ADObject& fresh, ADObject& cached, const CacheOps&)
{
    if (!cached)
        return;
    checkNullObject(fresh);
    preserveMemberAttrs(fresh, cached);
}

void GroupObjectHelper::preserveMemberAttrs(ADObject& fresh, ADObject& cached)
{
    if (!fresh.usnChanged(cached)) {
        if (!cached.attributeExists("_SubGroups", false))
            carry(fresh, cached, "_Computers");
        fresh.setIndexed(cached.isIndexed());
        carry(fresh, cached, "_SubGroups");
    }
    for (const char* name : {"_MembersDN", "_MembersOvrd", "_ExpandedADMembers", "_MembershipAcquired", "member"})
        carry(fresh, cached, name);
    // A list the override made is no list of the directory's, and back.
    if (membershipOverridden(fresh) != membershipOverridden(cached))
        return;
    for (const char* name : {"_Members", "_MembershipOver", "_UnixMembershipAcquired"})
        carry(fresh, cached, name);
}

bool GroupObjectHelper::indexChanged(ADObject& cached, ADObject& fresh)
{
    bool changed = entryValue(cached, "_Gid") != entryValue(fresh, "_Gid") ||
                   entryValue(cached, "_UnixName") != entryValue(fresh, "_UnixName");
    if (!changed && !attrSameOrMustRefresh(cached, fresh, "uSNChanged", false)) {
        changed = entryValue(cached, "canonicalName") != entryValue(fresh, "canonicalName") ||
                  entryValue(cached, "sAMAccountName") != entryValue(fresh, "sAMAccountName");
    }
    VEXO_LOG(groupLogger(), Logger::TRACE, "indexing for %s changed? %s", entryValue(fresh, "_dn").c_str(),
             changed ? "YES" : "NO");
    return changed;
}

void GroupObjectHelper::genNtlmName(ADObject& object)
{
    if (!entryValue(object, "_NtlmName").empty())
        return;
    const LoggerPtr logger = groupLogger();
    const std::string account = entryValue(object, "sAMAccountName");
    const std::string dn = entryValue(object, "_dn");
    if (account.empty() || dn.empty()) {
        VEXO_LOG(logger, Logger::DEBUG, "Missing group attribute(s): SAM=%s DN=%s", account.c_str(), dn.c_str());
        return;
    }
    const std::string domain = dnToDomain(dn);
    if (domain.empty()) {
        VEXO_LOG(logger, Logger::DEBUG, "Can not resolve domain from DN=%s", dn.c_str());
        return;
    }
    HelperAgent* agent = helperAgent();
    const std::string ntlmDomain = agent != nullptr ? agent->ntlmDomainOf(domain) : std::string();
    if (ntlmDomain.empty()) {
        VEXO_LOG(logger, Logger::DEBUG, "Group's NTLM domain name unknown: DN=%s Domain=%s", dn.c_str(),
                 domain.c_str());
        return;
    }
    if (agent->isNtlmBlocked(ntlmDomain)) {
        VEXO_LOG(logger, Logger::DEBUG, "Group's NTLM domain name (%s) is blocked", domain.c_str());
        return;
    }
    object["_NtlmName"] = ntlmDomain + getNtlmSeparator() + account;
}

}  // namespace vexo
