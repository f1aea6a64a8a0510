// The automount lookups: a map object by name, a map's entry by key. Both
// answer a new object without attributes when nothing is found and when the
// directory cannot be reached; other failures pass to the caller.
#include "binding/binding.h"
#include "cache/adcachebind.h"
#include "objecthelper/automountobjecthelper.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/zonehier.h"
#include "runtime/error_util.h"

namespace vexo {

ADObject AutomountObjectHelper::findEntries(const std::string& mapName, const std::string& key,
                                            const CacheOps& cacheOps)
{
    ADObject result;
    try {
        std::shared_ptr<ExtSchema> schema = ZoneHierarchy::instance().getSchema(1);
        if (!schema)
            return result;
        CacheOps ops = cacheOps;
        ADObjectList found =
            schema->findByNssKeyValue(key, NssKeyValues{{"_automountMapName", mapName}}, "automount", ops, true);
        if (found && !found->empty())
            result = found->front();
    } catch (const VEXOException& error) {
        if (!isServerUnavailable(&error))
            throw;
    }
    return result;
}

ADObject AutoMapObjectHelper::findMapByName(const std::string& mapName, const CacheOps& cacheOps)
{
    ADObject empty;
    try {
        const std::shared_ptr<ExtSchema> schema = ZoneHierarchy::instance().getSchema(1);
        HelperAgent* agent = helperAgent();
        // Without an agent, its binding or a zone's binding nothing can be
        // read: the answer of an unreachable directory.
        if (schema == nullptr || agent == nullptr || agent->agentDCBinding() == nullptr)
            return empty;
        const std::string dn = schema->containerName("automountMap", mapName);
        Binding* binding = schema->getExtensionBinding(agent->agentDCBinding());
        if (binding == nullptr)
            return empty;
        if (auto* cached = dynamic_cast<ADCacheBinding*>(binding))
            return cached->fetch(dn, attrList(), "(objectclass=*)", cacheOps, false);
        return binding->fetch(dn, attrList(), "(objectclass=*)", false);
    } catch (const VEXOException& error) {
        if (!isServerUnavailable(&error))
            throw;
    }
    return empty;
}

}  // namespace vexo
