// Sets the schemas' hooks to the helpers and the cache; linked with the
// directory-object helper, which every program that extends objects uses.
#include "cache/cache_agent.h"
#include "cache/vexocache.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/extobjecthelper.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/schema_hooks.h"
#include "objecthelper/user_object_helper.h"

namespace vexo {

namespace {

void prepareTarget(ADObject& fresh, const CacheOps& cacheOps)
{
    ADObject none(static_cast<ADObjectImpl*>(nullptr));
    ADObjectHelper::instance().prepare(fresh, none, cacheOps);
}

bool hasRequiredAttrs(ADObject& object) { return ADObjectHelper::instance().hasRequiredAttrs(object); }

bool expired(ADObject& object, const CacheOps& cacheOps) { return ADObjectHelper::instance().expired(object, cacheOps); }

Guid extensionIndexOf(ADObject& target, int depth) { return ExtensionObjectHelper::instance().indexOf(target, depth); }

void storeObject(CacheAgent& agent, ADObject& object)
{
    if (VexoCache* cache = agent.agentDCCache())
        cache->store(object);
}

ADObject cachedObject(CacheAgent& agent, const Guid& guid)
{
    VexoCache* cache = agent.agentDCCache();
    return cache != nullptr ? cache->fetch(guid) : ADObject(static_cast<ADObjectImpl*>(nullptr));
}

}  // namespace

bool installAutoZoneHelpers();

bool installSchemaHelperHooks()
{
    installAutoZoneHelpers();
    SchemaHelperHooks& hooks = schemaHelperHooks();
    hooks.prepareTarget = &prepareTarget;
    hooks.hasRequiredAttrs = &hasRequiredAttrs;
    hooks.sanityCheck = &attributeSanityCheck;
    hooks.extensionIndexOf = &extensionIndexOf;
    hooks.groupAttrList = &GroupObjectHelper::attrList;
    hooks.userAttrList = &UserObjectHelper::attrList;
    hooks.userOrGroupAttrList = &GroupObjectHelper::userOrGroupAttrList;
    hooks.expired = &expired;
    hooks.storeObject = &storeObject;
    hooks.cachedObject = &cachedObject;
    return true;
}

}  // namespace vexo
