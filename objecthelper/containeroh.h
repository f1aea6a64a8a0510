// The helpers of directory containers ("Container", cached as fetched) and
// zone objects ("_zone", given their zone attributes through the joined
// zone's schema).
#pragma once

#include "objecthelper/objecthelper.h"

namespace vexo {

class ContainerObjectHelper : public ObjectHelper {
public:
    static ContainerObjectHelper& instance();
    // The base list, the zone schemas' "Container" names, the custom
    // "container" names. Built once and never changed; a build that fails
    // leaves it unbuilt, so the next call builds it again.
    static const char* const* attrList();

    int getExpirationTime() override;
    int getRefreshTime() override;
    // A container is cached as fetched.
    void prepare(ADObject& fresh, ADObject& cached, const CacheOps& cacheOps) override;
};

class ZoneObjectHelper : public ObjectHelper {
public:
    static ZoneObjectHelper& instance();

    int getExpirationTime() override;
    int getRefreshTime() override;
    // Negative entries are left alone; otherwise the joined zone's schema
    // applies the zone object to itself (extension type 26), then the base
    // preparation runs.
    void prepare(ADObject& fresh, ADObject& cached, const CacheOps& cacheOps) override;
};

}  // namespace vexo
