// The computation of a user's (or computer's) group SIDs from the best
// source that answers: the PAC of its TGT, the PAC of an S4U2Self ticket,
// "tokenGroups" (or "tokenGroupsGlobalAndUniversal") completed by the joined
// domain's domain-local groups, and last the walk of the group hierarchy.
// A failing walk keeps the list computed before; groups the account joined
// or left get their member lists refreshed in the background.
#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "binding/adhealingbind.h"
#include "cache/adcachebind.h"
#include "cache/vexocache.h"
#include "net/netclock.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/member_refresh.h"
#include "objecthelper/objecthelper.h"
#include "objecthelper/usergroups_log.h"
#include "objecthelper/usergroupsoh.h"
#include "objecthelper/zonehier.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "wire/dn.h"

namespace vexo {

namespace {

constexpr const char* FN = "fetchGroups";
constexpr CacheOps OPS_CACHE_WRITE = 0x02;
constexpr CacheOps TOKEN_OPS = 5;
constexpr CacheOps GROUP_BY_SID_OPS = 0x53;
constexpr CacheOps MEMBER_REFRESH_OPS = 0x90F;
constexpr int DOMAIN_LOCAL = 4;

const char* const TICKET_ATTRS[] = {"_MSPAMTGTExpireTime", "_groupSidListPkinitExpireTime", "_groupSidListPkinit"};

const std::vector<std::string>& cachedAttrNames()
{
    static const std::vector<std::string> names = {
        "_MembershipAcquired", "_updateMembershipNeeded", "_groupSidList", "tokenGroups",
        "tokenGroupsGlobalAndUniversal", "_MSPAMTGTExpireTime", "_groupSidListPkinitExpireTime",
        "_groupSidListPkinit"};
    return names;
}

// The three attributes a ticket source leaves, as they stood.
using TicketAttrs = std::map<std::string, ADAttribute>;

TicketAttrs saveTicketAttrs(ADObject& user)
{
    TicketAttrs saved;
    for (const char* name : TICKET_ATTRS) {
        if (user.attributeExists(name, false))
            saved[name] = user[name];
    }
    return saved;
}

// A membership from a TGT PAC ends with the ticket.
bool ticketMembershipExpired(ADObject& user)
{
    return user.attributeExists("_MSPAMTGTExpireTime", true) && netNow() >= user["_MSPAMTGTExpireTime"].toInt64();
}

void writeToCache(HelperAgent& agent, ADObject& user, const std::vector<std::string>& names)
{
    VexoCache* cache = agent.agentDCCache();
    if (cache != nullptr)
        cache->storeUpdateAttrs(user, names, true);
}

// Without a directory the list cannot be renewed; a list that came with a
// ticket must still not outlive it.
void dropExpiredTicketMembership(HelperAgent& agent, ADObject& user, const CacheOps& cacheOps)
{
    if (!ticketMembershipExpired(user))
        return;
    GROUPS_LOG(FN, Logger::DEBUG, "MS PAM membership of %s expired while disconnected",
               entryValue(user, "_dn").c_str());
    user.removeAttribute("_groupSidList");
    for (const char* name : TICKET_ATTRS)
        user.removeAttribute(name);
    if ((cacheOps & OPS_CACHE_WRITE) != 0)
        writeToCache(agent, user, {"_groupSidList", TICKET_ATTRS[0], TICKET_ATTRS[1], TICKET_ATTRS[2]});
}

bool directoryReachable(HelperAgent& agent)
{
    ADHealingBinding* binding = agent.agentDCBinding();
    return binding != nullptr && agent.agentStarted() && binding->isHealthy();
}

// The cached list (and the ticket attributes that came with it) back in
// place, unless its ticket has ended.
void keepCachedMembership(ADObject& user, const ADValues& oldList, const TicketAttrs& ticket)
{
    for (const auto& [name, attribute] : ticket)
        user[name] = attribute;
    user.removeAttribute("_groupSidList");
    if (ticketMembershipExpired(user)) {
        GROUPS_LOG(FN, Logger::DEBUG, "MS PAM membership of %s expired while disconnected",
                   entryValue(user, "_dn").c_str());
        for (const auto& entry : ticket)
            user.removeAttribute(entry.first);
        return;
    }
    GROUPS_LOG(FN, Logger::INFO, "Returning user's(%s) group membership from cache.", entryValue(user, "_dn").c_str());
    user["_groupSidList"] = oldList;
}

// The binding may replace the handle it reads into by a fresh copy (or a
// null one, for an object that is gone): it reads into a handle of its own,
// so the caller's user stays in place.
void readTokenGroups(ADCacheBinding& binding, ADObject& user, const char* attr, ADAttribute& tokens)
{
    ADObject target = user;
    binding.getAttributeValues(target, attr, false, TOKEN_OPS);
    tokens = target && target.attributeExists(attr, false) ? target[attr] : ADAttribute();
    if (target && !(target == user) && target.attributeExists(attr, false))
        user[attr] = tokens;
}

struct Choice {
    bool builtinGroups = false;
    bool otherDomain = false;
};

// "tokenGroups" or "tokenGroupsGlobalAndUniversal" of the account, well-known
// and history SIDs removed; empty when they could not be read.
ADAttribute tokenList(HelperAgent& agent, ADObject& user, const std::string& domain, Choice& choice)
{
    ADAttribute tokens;
    const std::string dn = entryValue(user, "_dn");
    try {
        ADCacheBinding* binding = agent.getBinding(domain);
        if (binding == nullptr)
            throw SystemException(__FILE__, __LINE__, "No binding for " + domain, 0);
        if (!choice.builtinGroups && choice.otherDomain) {
            readTokenGroups(*binding, user, "tokenGroupsGlobalAndUniversal", tokens);
            GROUPS_LOG(FN, Logger::DEBUG, "Getting groups for %s from tokenGroups GAU", dn.c_str());
        } else {
            readTokenGroups(*binding, user, "tokenGroups", tokens);
            GROUPS_LOG(FN, Logger::DEBUG, "Getting groups for %s from tokenGroups", dn.c_str());
            if (tokens.empty()) {
                GROUPS_LOG(FN, Logger::DEBUG, "Cannot read tokenGroups for %s. Trying tokenGroups GAU", dn.c_str());
                readTokenGroups(*binding, user, "tokenGroupsGlobalAndUniversal", tokens);
                choice.otherDomain = true;
            }
            if (!choice.builtinGroups) {
                tokens.m_values.remove_if([](const std::string& value) {
                    const SID sid(value);
                    return !sid.isNull() && sid.isWellKnown();
                });
            }
        }
        fixGroupList(user, tokens);
    } catch (const VEXOException& error) {
        GROUPS_LOG(FN, Logger::DEBUG, "Could not get tokenGroup attribute: %s", error.what());
        return ADAttribute();
    }
    ADAttribute texts;
    for (const std::string& value : tokens.m_values) {
        const SID sid(value);
        if (!sid.isNull())
            texts.m_values.push_back(sid.toString());
    }
    return texts;
}

void mergeIntoGroupList(ADObject& user, const ADAttribute& sids)
{
    if (!user.attributeExists("_groupSidList", true)) {
        user["_groupSidList"] = sids.m_values;
        return;
    }
    std::vector<std::string> merged(user["_groupSidList"].m_values.begin(), user["_groupSidList"].m_values.end());
    merged.insert(merged.end(), sids.m_values.begin(), sids.m_values.end());
    std::sort(merged.begin(), merged.end());
    merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
    user["_groupSidList"] = ADValues(merged.begin(), merged.end());
}

// The joined domain's domain-local groups of the account and of each group
// it has; false when the search failed.
bool addDomainLocalGroups(HelperAgent& agent, ADObject& user)
{
    const std::string dn = entryValue(user, "_dn");
    GROUPS_LOG(FN, Logger::DEBUG, "get Domain Local groups for %s", dn.c_str());
    try {
        ADCacheBinding* binding = agent.agentCacheBinding();
        agent.loadParentGroups(binding, user, user.getGuid().toExtendedDN(), DOMAIN_LOCAL, 0);
        ADAttribute copy = user["_groupSidList"];
        fixGroupList(user, copy);
        for (const std::string& text : copy.m_values)
            agent.loadParentGroups(binding, user, SID(text).toDN(), DOMAIN_LOCAL, 0);
    } catch (const VEXOException& error) {
        GROUPS_LOG(FN, Logger::INFO, "findLocalGroups failed for %s, reason: %s", dn.c_str(), error.what());
        return false;
    }
    return true;
}

bool walkHierarchy(HelperAgent& agent, ADObject& user)
{
    const std::string dn = entryValue(user, "_dn");
    GROUPS_LOG(FN, Logger::DEBUG, "Getting groups for %s by walking group hierarchy", dn.c_str());
    try {
        agent.findAllGroups(user);
    } catch (const VEXOException& error) {
        GROUPS_LOG(FN, Logger::INFO, "findAllGroups failed for %s, reason: %s", dn.c_str(), error.what());
        return false;
    }
    return true;
}

// Token groups, else the walk; false when the list could not be computed.
bool groupsFromDirectory(HelperAgent& agent, ADObject& user, const std::string& domain, bool useTokenGroups,
                         Choice choice)
{
    bool ok = true;
    bool walk = true;
    if (useTokenGroups) {
        ADAttribute sids = tokenList(agent, user, domain, choice);
        if (getBoolAttr(user, "_Foreign", false)) {
            GROUPS_LOG(FN, Logger::DEBUG, "Getting groups for foreign user %s", entryValue(user, "_dn").c_str());
            agent.findAllGroupsForForeignUser(user, sids.empty() ? nullptr : &sids);
            choice.otherDomain = false;
        }
        if (!sids.empty()) {
            walk = false;
            mergeIntoGroupList(user, sids);
            if (choice.otherDomain)
                ok = addDomainLocalGroups(agent, user);
        }
    }
    if (walk)
        ok = walkHierarchy(agent, user);
    for (const char* name : TICKET_ATTRS)
        user.removeAttribute(name);
    GROUPS_LOG(FN, Logger::DEBUG, "erase %s, %s, %s from user %s", TICKET_ATTRS[0], TICKET_ATTRS[1], TICKET_ATTRS[2],
               entryValue(user, "_dn").c_str());
    return ok;
}

void finishComputation(HelperAgent& agent, ADObject& user, const CacheOps& cacheOps)
{
    user.removeAttribute("_unknownSidList");
    if (user.attributeExists("_unknownSidListTemp", false)) {
        user["_unknownSidList"] = user["_unknownSidListTemp"].m_values;
        user.removeAttribute("_unknownSidListTemp");
    }
    const std::size_t count = user.attributeExists("_groupSidList", false) ? user["_groupSidList"].size() : 0;
    GROUPS_LOG(FN, Logger::DEBUG, "%s is a member of %d groups", entryValue(user, "_dn").c_str(),
               static_cast<int>(count));
    ADAttribute copy = user["_groupSidList"];
    if (fixGroupList(user, copy))
        user["_groupSidList"] = copy.m_values;
    user.removeAttribute("tokenGroups");
    user.removeAttribute("tokenGroupsGlobalAndUniversal");
    markMembershipAcquired(user);
    if ((cacheOps & OPS_CACHE_WRITE) != 0)
        writeToCache(agent, user, cachedAttrNames());
}

std::vector<std::string> sortedUnique(const ADValues& values)
{
    std::vector<std::string> out(values.begin(), values.end());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void ScheduleGroupMemberRefreshIfDifferent(HelperAgent& agent, const ADValues& oldValues, const ADValues& newValues)
{
    const std::vector<std::string> before = sortedUnique(oldValues);
    if (before.empty())
        return;
    const std::vector<std::string> after = sortedUnique(newValues);
    std::vector<std::string> changed;
    std::set_symmetric_difference(before.begin(), before.end(), after.begin(), after.end(),
                                  std::back_inserter(changed));
    for (const std::string& text : changed) {
        const SID sid(text);
        if (sid.isNull())
            continue;
        ADObject group = agent.find(sid, allAttrList(), GROUP_BY_SID_OPS);
        if (isEmptyObject(group) || group.getCategory() != "Group")
            continue;
        scheduleMemberRefresh(group, MEMBER_REFRESH_OPS);
        GROUPS_LOG("ScheduleGroupMemberRefreshIfDifferent", Logger::DEBUG,
                   "Group member has changed, schedule bg member refresh for group: %s", group.extendedDN().c_str());
    }
}

}  // namespace

bool getBoolAttr(ADObject& object, const std::string& name, bool def)
{
    if (!object.attributeExists(name, false))
        return def;
    ADAttribute& attribute = object[name];
    if (attribute.empty())
        throw SystemException(__FILE__, __LINE__, stringPrintf("ADAttribute '%s' is empty", name.c_str()), 0);
    return toUpper(attribute.m_values.front()) == "TRUE";
}

void fetchGroups(ADObject& user, bool store)
{
    CacheOps cacheOps = store ? 7 : 5;
    fetchGroups(user, cacheOps);
}

void fetchGroups(ADObject& user, CacheOps& cacheOps)
{
    if (std::shared_ptr<ExtSchema> schema = ZoneHierarchy::instance().getSchema(1))
        (void)schema->getType();
    const std::string enabled = toLower(Props().get("agentrix.get.group.membership", ""));
    if (enabled == "false" || enabled == "no" || enabled == "0")
        return;
    HelperAgent* agent = helperAgent();
    if (agent == nullptr)
        return;
    if (!directoryReachable(*agent)) {
        dropExpiredTicketMembership(*agent, user, cacheOps);
        return;
    }
    if (isMembershipUpdated(user, cacheOps))
        return;
    const std::string domain = dnToDomain(entryValue(user, "_dn"));
    const bool useTokenGroups =
        Props().getBool("agentrix.use.tokengroups", true) && !agent->isOutboundOnlyTrust(domain, false);
    Choice choice;
    choice.builtinGroups = Props().getBool("agentrix.get.builtin.membership", false) &&
                           user.getCategory() != "Foreign-Security-Principal";
    choice.otherDomain = domain != agent->agentDomain();
    GROUPS_LOG(FN, Logger::DEBUG, "fetchGroups useTokenGroups=%d, builtinGroups=%d", useTokenGroups ? 1 : 0,
               choice.builtinGroups ? 1 : 0);

    const ADValues oldList =
        user.attributeExists("_groupSidList", false) ? user["_groupSidList"].m_values : ADValues();
    const TicketAttrs ticket = saveTicketAttrs(user);
    user.removeAttribute("_groupSidList");

    const int status = GetTGTPACGroups(user, cacheOps);
    if (status == 2) {
        keepCachedMembership(user, oldList, ticket);
        return;
    }
    if (status == 0 && !GetS4UGroups(user, cacheOps) &&
        !groupsFromDirectory(*agent, user, domain, useTokenGroups, choice)) {
        keepCachedMembership(user, oldList, ticket);
        return;
    }
    finishComputation(*agent, user, cacheOps);
    ScheduleGroupMemberRefreshIfDifferent(*agent, oldList, user["_groupSidList"].m_values);
}

}  // namespace vexo
