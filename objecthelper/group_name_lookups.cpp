// Finding a group by its directory names: the account name (plain or with
// a domain), the canonical name, or whichever of the group's names a text
// is. Channel "base.objecthelper.group".
#include <string>

#include "cache/adcachebind.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/helper_loggers.h"
#include "objecthelper/no_object.h"
#include "objecthelper/userlookup.h"
#include "runtime/log.h"

namespace vexo {

namespace {

using objecthelper_detail::groupLogger;

using objecthelper_detail::noObject;

// Neither empty nor a remembered miss.
bool usable(ADObject& object) { return hasObject(object) && !isNegativeEntry(object); }

bool canonicalForm(const std::string& name) { return name.find('/') != std::string::npos; }

}  // namespace

ADObject GroupObjectHelper::findGroupBySamAccountName(const std::string& name, const CacheOps& cacheOps)
{
    const LoggerPtr logger = groupLogger();
    VEXO_LOG(logger, Logger::TRACE, "findGroupBySamAccountName: name=%s cacheOps=0x%x", name.c_str(), cacheOps);
    HelperAgent* agent = helperAgent();
    if (agent == nullptr)
        return noObject();
    std::string account = name;
    std::string domain;
    agent->parseName(account, domain);
    const bool noDomain = domain.empty();
    if (noDomain)
        domain = agent->agentDomain();
    if ((cacheOps & CACHE_OPS_READ) != 0) {
        const Guid guid = instance().indexOf(account + "@" + domain);
        if (!guid.isNull()) {
            ADObject cached = agent->find(guid, attrList(), cacheOps);
            if (hasObject(cached))
                return cached;
        }
    }
    ADCacheBinding* binding = agent->getBinding(domain);
    // A plain name may be an account of any domain of the forest.
    ADCacheBinding* gc = noDomain ? agent->agentGCBinding() : nullptr;
    ADObject result = agent->findbyAttr(binding, gc, "Group", "sAMAccountName", account, attrList(), cacheOps);
    if (hasObject(result))
        return result;
    VEXO_LOG(logger, Logger::DEBUG, "Can't find group '%s'", name.c_str());
    if ((cacheOps & CACHE_OPS_READ) != 0 && (cacheOps & CACHE_OPS_WRITE) != 0 && binding != nullptr)
        result = binding->storeNegative("Group", "sAMAccountName", account);
    return result;
}

ADObject GroupObjectHelper::findGroupByCanonicalName(const std::string& name, const CacheOps& cacheOps)
{
    return findByCanonicalName(name, "Group", cacheOps, attrList());
}

ADObject GroupObjectHelper::findGroupByName(const std::string& name, const CacheOps& cacheOps)
{
    return canonicalForm(name) ? findGroupByCanonicalName(name, cacheOps) : findGroupBySamAccountName(name, cacheOps);
}

ADObject GroupObjectHelper::findGroupByAnyName(const std::string& name, bool privateGroups, const CacheOps& cacheOps)
{
    if (name.find('@') != std::string::npos || canonicalForm(name)) {
        ADObject result = findGroupByName(name, cacheOps);
        if (usable(result))
            return result;
        return findGroupByUnixName(name, privateGroups, cacheOps);
    }
    ADObject result = findGroupByUnixName(name, privateGroups, cacheOps);
    if (usable(result))
        return result;
    return findGroupBySamAccountName(name, cacheOps);
}

}  // namespace vexo
