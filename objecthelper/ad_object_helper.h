// The helper of the domain controllers' object cache (index "dcdn"): the
// cached helper's DN and SID index, with every per-object operation handed to
// the helper of the object's category (categories.h); categories without a
// helper get neutral answers. It merges unchanged refetches with their
// cached copy and judges expiry by the health of the domain's binding.
// GCObjectHelper, the global catalog's, is in gc_object_helper.h.
#pragma once

#include "cache/enumeration_source.h"  // DSObjectType
#include "objecthelper/cached_object_helper.h"
#include "objecthelper/gc_object_helper.h"

namespace vexo {

class ADObjectHelper : public CachedObjectHelper {
public:
    explicit ADObjectHelper(const std::string& indexName = "dcdn") : CachedObjectHelper(indexName) {}

    // Made on first use.
    static ADObjectHelper& instance();

    // A refetch with an unchanged uSNChanged takes what the cached copy
    // has besides (the "_AttrHash" values united); with cacheOps 0x02 a
    // changed group loses "member" and a changed user its token groups;
    // then the base and the category helper prepare it.
    void prepare(ADObject& fresh, ADObject& cached, const CacheOps& cacheOps) override;
    bool mergeInheritableAttrs(ADObject& object, ADObject& farther) override;
    void removeInheritableAttrs(ADObject& object) override;
    bool hasRequiredAttrs(ADObject& object) override;
    std::string listMissingAttrs(ADObject& object) override;
    void censor(ADObject& object) override;
    // Completes a partial user; keeps copies while their domain cannot be
    // reached; expires copies from another controller or without one; then
    // the category helper's rule.
    bool expired(ADObject& object, const CacheOps& cacheOps) override;
    using ObjectHelper::expired;
    void index(ADObject& object) override;
    void clearIndexes(ADObject& fresh, ADObject& old) override;
    void clearIndexes(ADObject& object) override;
    void clearAllIndexes() override;
    ADObject addExtendedObject(ADObject& object, Binding& binding) override;
    ADObject updateExtendedObject(ADObject& object, Binding& binding) override;
    void removeExtendedObject(ADObject& object, Binding& binding) override;
    ADObject getVEXOData(ADObject& object, Binding& binding) override;
    // "dnIndex:%d", then each category helper's lines in table order.
    void printIndexSizes() override;
    // Removes the object's keys, then answers whether they were in place (so
    // every store indexes again); false when its category's index changed.
    bool checkIndexed(ADObject& object) override;
    const char* const* getAttrList(const std::string& category) override;

    // The category's helper keeps inheritable attributes.
    static bool categoryHasInheritableAttrs(ADObject& object);
    // Every requested name (but "_..." ones) is in the category's list (case
    // ignored); missing gets the first that is not.
    static bool validateAttributes(const std::string& category, const char* const* requested, const char** missing);
    // The cached object can answer a request made with attrs.
    bool cachedAttributesMatch(ADObject& object, const char* const* attrs);

    // Answers a name-service filter (written against the cache's own
    // attributes, "_hostName", "_serviceName", ...) through the finder of
    // the type's map, the netgroup helper or the user helper; only what the
    // cache can supply, an empty list when nothing matches. LDAPException
    // -12 for a filter it does not handle, 21 for one lacking a value it
    // needs.
    static ADObjectList findByFilter(DSObjectType type, const std::string& base, const std::string& filter);
};

}  // namespace vexo
