// What the zone schemas ask of the object helpers and the object cache,
// through pointers that the units implementing them set when they are
// linked: a program that links the schemas without the helpers' indexes or
// the cache's store does not load Berkeley DB for them. A null pointer
// means the part is absent from the program (see each use).
#pragma once

#include <atomic>

#include "adobject/adobject.h"
#include "cache/cacheops.h"
#include "wire/guid.h"

namespace vexo {

class CacheAgent;

struct SchemaHelperHooks {
    // ADObjectHelper::prepare with no cached copy.
    std::atomic<void (*)(ADObject& fresh, const CacheOps& cacheOps)> prepareTarget{nullptr};
    // ADObjectHelper::hasRequiredAttrs.
    std::atomic<bool (*)(ADObject& object)> hasRequiredAttrs{nullptr};
    // attributeSanityCheck of the user helper.
    std::atomic<void (*)(ADObject& object)> sanityCheck{nullptr};
    // ExtensionObjectHelper::indexOf.
    std::atomic<Guid (*)(ADObject& target, int depth)> extensionIndexOf{nullptr};
    // GroupObjectHelper::attrList.
    std::atomic<const char* const* (*)()> groupAttrList{nullptr};
    // UserObjectHelper::attrList and GroupObjectHelper::userOrGroupAttrList.
    std::atomic<const char* const* (*)()> userAttrList{nullptr};
    std::atomic<const char* const* (*)()> userOrGroupAttrList{nullptr};
    // ADObjectHelper::expired.
    std::atomic<bool (*)(ADObject& object, const CacheOps& cacheOps)> expired{nullptr};
    // Stores an object in, and reads one by GUID from, the agent's
    // domain-controller cache.
    std::atomic<void (*)(CacheAgent& agent, ADObject& object)> storeObject{nullptr};
    std::atomic<ADObject (*)(CacheAgent& agent, const Guid& guid)> cachedObject{nullptr};
    // ZoneHierarchy::postExtendObject.
    std::atomic<void (*)(ADObject& object, CacheOps& cacheOps)> postExtendObject{nullptr};
};

SchemaHelperHooks& schemaHelperHooks();

}  // namespace vexo
