// The netgroup helper's finders: a netgroup by name (with the rebuild of
// expired netgroups of directory groups) and the netgroups holding a
// triple. Kept apart (as each map's finder unit) so tests can link
// recording finders in their place.
#include "adobject/entry_value.h"
#include "binding/binding.h"
#include "cache/adcachebind.h"
#include "cache/vexocache.h"
#include "objecthelper/guidindex.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/netgroup_lookup_ops.h"
#include "objecthelper/netgroupobjecthelper.h"
#include "objecthelper/no_object.h"
#include "objecthelper/zonehier.h"
#include "runtime/error_util.h"

namespace vexo {

namespace {

using objecthelper_detail::CACHE_ONLY_LOOKUP;

constexpr CacheOps FROM_CACHE = 0x10;

using objecthelper_detail::noObject;

bool negative(ADObject& object) { return object.attributeExists("_negativeResponse", false); }

}  // namespace

ADObject NetgroupObjectHelper::findNetgroupByName(const std::string& name, const CacheOps& cacheOps)
{
    HelperAgent* agent = helperAgent();
    if ((cacheOps & CACHE_OPS_READ) != 0) {
        const Guid guid = nameIndex().get(name);
        ADObject cached = noObject();
        if (!guid.isNull() && agent != nullptr)
            cached = agent->find(guid, attrList(), cacheOps | FROM_CACHE);
        if (cached && !negative(cached)) {
            if (!expired(cached, cacheOps))
                return cached;
            if (!cached.attributeExists("_FakeObject", false))
                return agent->find(guid, attrList(), cacheOps);
            if (VexoCache* cache = agent->agentDCCache())
                cache->flush(cached);
            const std::string reference = entryValue(cached, "sAMAccountName");
            CacheOps ops = cacheOps;
            std::shared_ptr<ExtSchema> schema = ZoneHierarchy::instance().getSchema(1);
            if (!schema)
                return noObject();
            ADObject entry = schema->findByNssValue("_ngrADGroups", reference, OBJECT_CLASS, ops, true);
            if (isEmptyObject(entry))
                return noObject();
            return makeNetgroup(reference, CACHE_OPS_DEFAULT);
        }
        if (cacheOps == CACHE_ONLY_LOOKUP)
            return noObject();
    }
    ADObject found = noObject();
    // A failed search (unreachable directory, time limit...) proves nothing:
    // only a clean miss is remembered.
    bool searchFailed = false;
    try {
        CacheOps ops = cacheOps;
        if (const std::shared_ptr<ExtSchema> schema = ZoneHierarchy::instance().getSchema(1))
            found = schema->findByUnixName(name, OBJECT_CLASS, ops);
    } catch (const VEXOException&) {
        searchFailed = true;
    }
    if (found && entryValue(found, "_ngrName") != name)
        found = noObject();
    if (!isEmptyObject(found))
        return found;
    if (!searchFailed && (cacheOps & CACHE_OPS_READ) != 0 && (cacheOps & CACHE_OPS_WRITE) != 0 && agent != nullptr) {
        if (ADCacheBinding* binding = agent->agentCacheBinding())
            return binding->storeNegative(OBJECT_CLASS, "_ngrName", name);
    }
    return found;
}

ADObjectList NetgroupObjectHelper::findNetgroupsByTriple(const std::string& name, const std::string& triple,
                                                         const CacheOps& cacheOps)
{
    std::shared_ptr<ExtSchema> schema = ZoneHierarchy::instance().getSchema(1);
    if (!schema)
        return ADObjectList();
    try {
        CacheOps ops = cacheOps;
        ADObjectList found = schema->findByNssKeyValue(name, NssKeyValues{{"_ngrTriples", triple}}, OBJECT_CLASS,
                                                       ops, false);
        return found ? found : ADObjectList();
    } catch (const VEXOException& e) {
        if (isServerUnavailable(&e))
            return ADObjectList();
        throw;
    }
}

}  // namespace vexo
