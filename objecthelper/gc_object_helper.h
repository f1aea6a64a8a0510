// The helper of the global catalog's object cache: index "gcdn", objects
// fetched with the minimal list, no zone extensions, and copies that never
// expire while the agent's binding to the domain is unhealthy. Search
// markers cached here are indexed by the marker helper too.
#pragma once

#include "objecthelper/cached_object_helper.h"

namespace vexo {

class GCObjectHelper : public CachedObjectHelper {
public:
    GCObjectHelper() : CachedObjectHelper("gcdn") {}

    // Made on first use.
    static GCObjectHelper& instance();

    // "agentrix.cache.expires.gc" alone (3600).
    int getExpirationTime() override;
    using ObjectHelper::expired;
    bool expired(ADObject& object, const CacheOps& cacheOps) override;

    void index(ADObject& object) override;
    void clearIndexes(ADObject& fresh, ADObject& old) override;
    void clearIndexes(ADObject& object) override;
    ADObject addExtendedObject(ADObject& object, Binding& binding) override;
    ADObject updateExtendedObject(ADObject& object, Binding& binding) override;
    void removeExtendedObject(ADObject& object, Binding& binding) override;
    ADObject getVEXOData(ADObject& object, Binding& binding) override;
    void printIndexSizes() override;
    const char* const* getAttrList(const std::string& category) override;
};

}  // namespace vexo
