// Auto-zone search filters (a Unix-name search turned back into an
// account-name search, or the standard zone's rewrite) and the Unix member
// list of a group, rebuilt from its directory members that the cache holds.
#include <algorithm>
#include <strings.h>
#include <vector>

#include "adnames/ntlm_separators.h"
#include "adobject/entry_value.h"
#include "net/netclock.h"
#include "objecthelper/autozone_helpers.h"
#include "objecthelper/helper_agent.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "schema/autoschema.h"
#include "schema/autoschema_internal.h"

namespace vexo {

namespace {

const char* const NO_GROUPS_FILTER = "(objectClass=noGroupsInWorkstationMode)";
const char* const UNIX_NAME = "_UnixName";
const char* const SAM_NAME = "sAMAccountName";
using autozone::PRESERVE;

std::size_t skipBlanks(const std::string& text, std::size_t at)
{
    while (at < text.size() && text[at] == ' ')
        ++at;
    return at;
}

// "_UnixName", then "=", "*" and ")" with any blanks before each.
bool asksEveryName(const std::string& filter)
{
    for (std::size_t at = filter.find(UNIX_NAME); at != std::string::npos; at = filter.find(UNIX_NAME, at + 1)) {
        std::size_t i = at + std::string(UNIX_NAME).size();
        bool ok = true;
        for (char expected : {'=', '*', ')'}) {
            i = skipBlanks(filter, i);
            if (i >= filter.size() || filter[i] != expected) {
                ok = false;
                break;
            }
            ++i;
        }
        if (ok)
            return true;
    }
    return false;
}

using autozone::same;

// The account name a Unix name stands for under the name format; "" when
// it names another domain.
std::string accountNameOf(const std::string& value)
{
    const std::string format = Props().get("auto.schema.name.format", "SAM");
    if (same(format, "SAM"))
        return value;
    HelperAgent* agent = helperAgent();
    const std::string joined = agent != nullptr ? agent->agentDomain() : std::string();
    if (same(format, "NTLM")) {
        const std::size_t at = value.find_first_of(getNtlmSeparators());
        const std::string ntlm = agent != nullptr ? agent->ntlmDomainOf(joined) : std::string();
        if (at != std::string::npos && same(value.substr(0, at), ntlm))
            return value.substr(at + 1);
        return std::string();
    }
    const std::size_t at = value.find('@');
    if (at != std::string::npos && same(value.substr(at + 1), joined))
        return value.substr(0, at);
    return std::string();
}

}  // namespace

void AutoSchema::getCategoryFromFilter(std::string& filter, DSObjectType& type)
{
    const std::string lower = toLower(filter);
    if (lower.find("(objectcategory=group)") != std::string::npos ||
        lower.find("(objectclass=group)") != std::string::npos) {
        type = DS_GROUP;
        if (!Props().getBool("agentrix.get.group.membership", true))
            filter = NO_GROUPS_FILTER;
        return;
    }
    if (lower.find("(objectcategory=person)") != std::string::npos ||
        lower.find("(objectclass=user)") != std::string::npos) {
        type = DS_USER;
        return;
    }
    KIVSchema::getCategoryFromFilter(filter, type);
}

bool AutoSchema::transformSchemaSearchFilter(const std::string& attribute, const std::string& mapFilter,
                                             const std::string& filter, const char* const* requested,
                                             std::string& outFilter, std::string& matchedAttribute, int32_t& value,
                                             std::string& comparison, DSObjectType& type, bool& mapSearch,
                                             bool& iterate)
{
    const LoggerPtr logger = autozone::logger();
    VEXO_LOG(logger, Logger::DEBUG, "Transforming zoneSearch filter %s", filter.c_str());
    if (autozone::isNisMapType(type))
        return false;
    if (Props().getBool("auto.schema.search.map.unixname.to.cn", true)) {
        VEXO_LOG(logger, Logger::DEBUG, "Use old behavior, transforming _UnixName to cn");
        return KIVSchema::transformSchemaSearchFilter(attribute, mapFilter, filter, requested, outFilter,
                                                      matchedAttribute, value, comparison, type, mapSearch, iterate);
    }
    matchedAttribute.clear();
    outFilter = filter;
    value = 0;
    comparison = "none";
    mapSearch = false;
    getCategoryFromFilter(outFilter, type);
    iterate = false;
    if (type != DS_USER && type != DS_GROUP)
        return true;
    if (asksEveryName(filter)) {
        VEXO_LOG(logger, Logger::DEBUG, "Use %s iteration for filter '%s'", attribute.c_str(), filter.c_str());
        iterate = true;
    }
    if (attribute == UNIX_NAME) {
        const std::size_t at = outFilter.find(attribute);
        if (at == std::string::npos) {
            throw LDAPException(__FILE__, __LINE__,
                                stringPrintf("zoneSearch: Missing expected attribute: %s filter: %s",
                                             attribute.c_str(), outFilter.c_str()),
                                16);
        }
        outFilter.replace(at, attribute.size(), SAM_NAME);
    }
    const std::size_t name = outFilter.find(SAM_NAME);
    if (name == std::string::npos)
        return true;
    std::size_t at = skipBlanks(outFilter, name + std::string(SAM_NAME).size());
    if (at >= outFilter.size() || outFilter[at] != '=')
        return true;
    at = skipBlanks(outFilter, at + 1);
    const std::size_t end = outFilter.find(')', at);
    if (end == std::string::npos)
        return true;
    const std::string account = accountNameOf(outFilter.substr(at, end - at));
    if (!account.empty())
        outFilter.replace(at, end - at, account);
    return true;
}

int AutoSchema::getUsersInGroup(ADObject& group, const CacheOps& cacheOps, std::set<std::string>& sids,
                                bool collect, int limit)
{
    const LoggerPtr logger = autozone::logger();
    const std::string dn = entryValue(group, "_dn");
    VEXO_LOG(logger, Logger::DEBUG,
             "getUsersInGroup:Get all AD members include users who have this as primary group, for group '%s'",
             dn.c_str());
    AutoZoneHelpers* helpers = autozone::helpers();
    try {
        if (helpers != nullptr)
            helpers->fetchGroupUsers(group, cacheOps | PRESERVE);
    } catch (const VEXOException&) {
        VEXO_LOG(logger, Logger::DEBUG, "getUsersInGroup: Using old lists for group '%s'", dn.c_str());
    }
    const ADValues members =
        group.attributeExists("_ExpandedADMembers", true) ? group["_ExpandedADMembers"].m_values : ADValues();
    std::vector<std::string> unixNames;
    int added = 0;
    {
        autozone::AllowScope allow;
        for (const std::string& sidText : members) {
            ADObject member = autozone::cachedBySid(SID(sidText));
            if (isEmptyObject(member)) {
                VEXO_LOG(logger, Logger::DEBUG, "user %s is not found in cache, skip it.", sidText.c_str());
                continue;
            }
            const bool stale = !member.attributeExists("_ExtensionsApplied", true) ||
                               member["_ExtensionsApplied"].toInt() == 0 || helpers->userExpired(member, cacheOps);
            if (stale && (cacheOps & CACHE_OPS_WRITE) != 0) {
                VEXO_LOG(logger, Logger::DEBUG, "getUsersInGroup:Extending user %s and recreate indexes .....",
                         sidText.c_str());
                helpers->prepareUser(member, cacheOps);
                member.setIndexed(false);
                autozone::storeObject(member);
            }
            const std::string unixName = entryValue(member, "_UnixName");
            if (!unixName.empty())
                unixNames.push_back(unixName);
            if (collect && (limit == 0 || added < limit) && sids.insert(sidText).second)
                ++added;
        }
    }
    std::sort(unixNames.begin(), unixNames.end());
    unixNames.erase(std::unique(unixNames.begin(), unixNames.end()), unixNames.end());
    group["_Members"] = ADValues(unixNames.begin(), unixNames.end());
    VEXO_LOG(logger, Logger::DEBUG, "getUsersInGroup: %s has %d AD Members and %d UNIX Members", dn.c_str(),
             static_cast<int>(members.size()), static_cast<int>(unixNames.size()));
    const int64_t now = netNow();
    group["_UnixMembershipAcquired"] = now;
    const long long adAcquired =
        group.attributeExists("_MembershipAcquired", true) ? group["_MembershipAcquired"].toInt64() : 0;
    VEXO_LOG(logger, Logger::DEBUG, "getUsersInGroup %s: AD Acquired=%lld UNIX Acquired:%lld  UnixUpdated=yes",
             dn.c_str(), adAcquired, static_cast<long long>(now));
    if (helpers != nullptr)
        helpers->storeUpdateAttrs(group, {"_UnixMembershipAcquired", "_Members"});
    return added;
}

}  // namespace vexo
