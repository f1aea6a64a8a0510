#include "objecthelper/userlookup.h"

#include "adnames/ntlm_separators.h"
#include "adobject/entry_value.h"
#include "binding/binding.h"
#include "cache/adcachebind.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/helper_loggers.h"
#include "objecthelper/no_object.h"
#include "objecthelper/user_object_helper.h"
#include "objecthelper/zonehier.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

using objecthelper_detail::userLogger;

using objecthelper_detail::noObject;

const char* yesNo(bool value) { return value ? "Yes" : "No"; }

bool mayStoreNegative(const CacheOps& cacheOps)
{
    return (cacheOps & (CACHE_OPS_READ | CACHE_OPS_WRITE)) == (CACHE_OPS_READ | CACHE_OPS_WRITE);
}

bool missing(ADObject& object) { return !hasObject(object) || isNegativeEntry(object); }

ADObject storeNegative(HelperAgent& agent, const std::string& attribute, const std::string& value)
{
    ADCacheBinding* binding = agent.agentCacheBinding();
    if (!binding)
        return ADObject();
    return binding->storeNegative("Person", attribute, value);
}

// The helper lookup of findUserByUID/findUserByUnixName. A failure makes
// the answer a null handle; failed tells whether one was caught, so that no
// negative entry hides a user the directory could not be asked about.
template <typename Lookup>
ADObject guardedLookup(Lookup lookup, bool& failed)
{
    failed = false;
    try {
        return lookup();
    } catch (const VEXOException& error) {
        VEXO_LOG(userLogger(), Logger::DEBUG, "user lookup failed: %s", error.what());
        failed = true;
        return noObject();
    }
}

// UPN candidates in the zones: the name itself when it has "@", else the
// name at each preferred login domain the agent does not reach otherwise.
std::vector<std::string> upnCandidates(const std::string& name, HelperAgent* agent)
{
    if (name.find('@') != std::string::npos)
        return {name};
    std::vector<std::string> candidates;
    const auto domains = Props().getValueList("agentrix.preferred.login.domains", "");
    if (!domains)
        return candidates;
    for (const std::string& domain : *domains) {
        if (!agent || agent->isOutboundOnlyTrust(domain, true))
            candidates.push_back(name + "@" + domain);
    }
    return candidates;
}

ADObject findByUPNInZones(const std::string& name, HelperAgent* agent, const CacheOps& cacheOps)
{
    ADObject result = noObject();
    ZoneHierarchy& hierarchy = ZoneHierarchy::instance();
    for (const std::string& candidate : upnCandidates(name, agent)) {
        const int deepest = hierarchy.getZoneLevel();
        for (int level = 0; level <= deepest; ++level) {
            const std::shared_ptr<ExtSchema> schema = hierarchy.levelSchema(level);
            if (!schema)
                continue;
            try {
                CacheOps ops = cacheOps;
                result = schema->findByUPN(candidate, "Person", ops);
            } catch (const VEXOException&) {
                continue;
            }
            if (result)
                return result;
        }
    }
    return result;
}

// A user of a one-way trusted domain, when the domain is reached only
// outbound and no known forest lists it as an alternate UPN suffix.
ADObject foreignUser(const std::string& name, HelperAgent& agent, CacheOps& cacheOps, ADObject result)
{
    const LoggerPtr logger = userLogger();
    try {
        std::string shortName = name;
        std::string domain;
        agent.parseName(shortName, domain);
        if (domain.empty() || !agent.isOutboundOnlyTrust(domain, true))
            return result;
        std::vector<std::string> forests;
        const int code = agent.findAltUpnForest(domain, forests, true);
        if (code == 0) {
            VEXO_LOG(logger, Logger::DEBUG, "findUserByADName: attempting searching %s as foreign user.",
                     name.c_str());
            result = agent.getForeignUser(shortName, domain, cacheOps);
        } else if (code >= 1 && code <= 3) {
            VEXO_LOG(logger, Logger::DEBUG, "findUserByADName: Skip attempting oneway-trust-outbound search for %s",
                     name.c_str());
        }
    } catch (const VEXOException&) {
    }
    return result;
}

}  // namespace

ADObject findUserByUID(uint32_t uid, CacheOps& cacheOps)
{
    VEXO_LOG(userLogger(), Logger::TRACE, "findUserByUID: uid=%d cacheOps=0x%x", static_cast<int>(uid), cacheOps);
    bool failed = false;
    ADObject result = guardedLookup([&] { return UserObjectHelper::instance().findByUnixID(uid, cacheOps); }, failed);
    HelperAgent* agent = helperAgent();
    if (!agent)
        return hasObject(result) ? result : noObject();
    if (!hasObject(result) && !failed && mayStoreNegative(cacheOps))
        result = storeNegative(*agent, "_Uid", toDecimalString(uid));
    return result;
}

namespace {

// The user ignore lists, through the joined zone's schema (none: nothing
// is ignored).
bool ignoredUser(const std::string& name)
{
    const std::shared_ptr<ExtSchema> schema = ZoneHierarchy::instance().getSchema(1);
    return schema && schema->ignoreUnixName(name, DS_USER);
}

}  // namespace

ADObject findUserByUnixName(const std::string& name, CacheOps& cacheOps, bool storeNegativeEntry)
{
    const LoggerPtr logger = userLogger();
    VEXO_LOG(logger, Logger::TRACE, "findUserByUnixName: name=%s cacheOps=0x%x", name.c_str(), cacheOps);
    const std::shared_ptr<ExtSchema> schema = ZoneHierarchy::instance().getSchema(1);
    if (!schema)
        return noObject();
    if (!schema->supportsUnixObjects()) {
        VEXO_LOG(logger, Logger::TRACE, "Schema %s does not support Unix objects", schema->getType().c_str());
        return noObject();
    }
    if (schema->ignoreUnixName(name, DS_USER))
        return noObject();
    bool failed = false;
    ADObject result =
        guardedLookup([&] { return UserObjectHelper::instance().findByUnixName(name, cacheOps); }, failed);
    HelperAgent* agent = helperAgent();
    if (!agent)
        return hasObject(result) ? result : noObject();
    if (!hasObject(result) && storeNegativeEntry && !failed && mayStoreNegative(cacheOps))
        result = storeNegative(*agent, "_UnixName", name);
    return result;
}

ADObject findUserByADName(const std::string& name, CacheOps& cacheOps, bool createForeign, bool unixOnly)
{
    const LoggerPtr logger = userLogger();
    VEXO_LOG(logger, Logger::TRACE, "findUserByADName: name=%s cacheOps=0x%x createForeign=%s unixOnly=%s",
             name.c_str(), cacheOps, yesNo(createForeign), yesNo(unixOnly));
    if (Props().getBool("nss.user.ignore.all", false) && ignoredUser(name)) {
        VEXO_LOG(logger, Logger::DEBUG, "findUserByADName: %s ignored", name.c_str());
        return noObject();
    }
    HelperAgent* agent = helperAgent();
    ADObject result = noObject();
    if (agent)
        result = agent->findPrincipal(name, unixOnly, cacheOps);
    if (!hasObject(result))
        result = findByUPNInZones(name, agent, cacheOps);
    if (agent) {
        if (createForeign && missing(result))
            result = foreignUser(name, *agent, cacheOps, result);
        if (!hasObject(result) && !unixOnly && mayStoreNegative(cacheOps))
            result = storeNegative(*agent, "userPrincipalName", name);
    }
    // The negative entry stays stored; the canonical-name answer replaces
    // it even when that is nothing.
    if (missing(result))
        result = ObjectHelper::findByCanonicalName(name, "Person", cacheOps, UserObjectHelper::attrList());
    if (unixOnly && result && entryValue(result, "_UnixName").empty())
        return noObject();
    return result;
}

ADObject findUserByName(const std::string& name, CacheOps& cacheOps, bool allowForeign, bool unixOnly)
{
    const LoggerPtr logger = userLogger();
    VEXO_LOG(logger, Logger::TRACE, "findUserByName: name=%s cacheOps=0x%x allowForeign=%s unixOnly = %s",
             name.c_str(), cacheOps, yesNo(allowForeign), yesNo(unixOnly));
    const std::string separators = "@" + getNtlmSeparators();
    ADObject result = noObject();
    if (name.find_first_of(separators) == std::string::npos) {
        // An AD account must not answer for a name the administrator keeps
        // local.
        if (ignoredUser(name))
            return noObject();
        try {
            result = findUserByUnixName(name, cacheOps, true);
        } catch (const LDAPException& error) {
            const bool unavailable = (cacheOps & CACHE_OPS_READ) != 0 && isServerUnavailable(&error);
            if (error.rc() != -7 && !unavailable)
                throw;
        }
    }
    if (missing(result))
        return findUserByADName(name, cacheOps, allowForeign, unixOnly);
    return result;
}

}  // namespace vexo
