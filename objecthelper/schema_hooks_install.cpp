// Sets the schemas' hooks to the helpers and the cache; linked with the
// directory-object helper, which every program that extends objects uses.
#include "cache/cache_agent.h"
#include "cache/vexocache.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/extobjecthelper.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/legacyzonemfa.h"
#include "objecthelper/schema_hooks.h"
#include "objecthelper/user_object_helper.h"
#include "objecthelper/usergroupsoh.h"
#include "objecthelper/zone_access_hooks.h"
#include "objecthelper/zonehier.h"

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

void storeSchemaObject(CacheAgent& agent, ADObject& object)
{
    if (VexoCache* cache = agent.agentDCCache())
        cache->store(object);
}

ADObject cachedSchemaObject(CacheAgent& agent, const Guid& guid)
{
    VexoCache* cache = agent.agentDCCache();
    return cache != nullptr ? cache->fetch(guid) : ADObject(static_cast<ADObjectImpl*>(nullptr));
}

void fetchUserGroups(ADObject& user, CacheOps& cacheOps) { fetchGroups(user, cacheOps); }

void postExtend(ADObject& object, CacheOps& cacheOps) { ZoneHierarchy::instance().postExtendObject(object, cacheOps); }

bool scheduleSysrightsRefresh(ADObject& user) { return ZoneHierarchy::instance().scheduleRefreshUserSysrights(user); }

}  // namespace

bool installAutoZoneHelpers();

bool installSchemaHelperHooks()
{
    installAutoZoneHelpers();
    setZoneAccessHooks({&fetchUserGroups, &IsMfaRequiredUser, &IsMfaRescueUser, &scheduleSysrightsRefresh});
    SchemaHelperHooks& hooks = schemaHelperHooks();
    hooks.prepareTarget = &prepareTarget;
    hooks.hasRequiredAttrs = &hasRequiredAttrs;
    hooks.sanityCheck = &attributeSanityCheck;
    hooks.extensionIndexOf = &extensionIndexOf;
    hooks.groupAttrList = &GroupObjectHelper::attrList;
    hooks.userAttrList = &UserObjectHelper::attrList;
    hooks.userOrGroupAttrList = &GroupObjectHelper::userOrGroupAttrList;
    hooks.expired = &expired;
    hooks.postExtendObject = &postExtend;
    hooks.storeObject = &storeSchemaObject;
    hooks.cachedObject = &cachedSchemaObject;
    return true;
}

}  // namespace vexo
