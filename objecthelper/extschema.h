// What the object helpers ask of a zone's schema: the zone extension
// objects kept for directory objects. The zone schemas sit above the helpers
// and implement this; NullSchema is the schema of a host without a zone.
#pragma once

#include <string>

#include "adobject/adobject.h"
#include "cache/cacheops.h"
#include "cache/enumeration_source.h"

class Binding;

namespace vexo {


// The enumeration side (cache/enumeration_source.h) answers as a schema
// that lists nothing until the zone schemas land: one binding (the agent's
// of the joined domain, index 0), no attributes, no items; the end flag of
// the session's schema walk is set by doEndList.
class ExtSchema : public EnumerationSchema {
public:
    ~ExtSchema() override = default;

    // DomainNotFoundException "Schema only supports one binding" for an
    // index other than 0, and when the agent has no domain binding.
    ADCacheBinding* getEnumerationBind(int index, DSObjectType type) override;
    const char* const* getEnumerationAttrs(DSObjectType type) override;
    // The enumeration base "", the object itself, the container "" and the
    // search filter unchanged (no zone-schema rules exist yet).
    std::string getEnumerationBase(DSObjectType type, int index) override;
    ADObject getEnumerationObject(ADObject& object, const std::string& category, const CacheOps& cacheOps) override;
    std::string containerName(const std::string& category, const std::string& name) override;
    SchemaSearchFilter transformSchemaSearchFilter(const std::string& keyAttribute, const std::string& mapFilter,
                                                   const std::string& searchFilter) override;
    // A null handle.
    ADObject nextItem(SessionData& session, DSObjectType type) override;
    ADObject currentItem(SessionData& session, DSObjectType type) override;
    // BaseException "Illegal DSObjectType value in doEndList: %d" above 26.
    void doEndList(SessionData& session, DSObjectType type) override;
    // Nothing to load.
    void populateCache(DSObjectType type, const std::string& term) override;
    bool ignoreUnixName(const std::string& name, DSObjectType type) override;

    virtual ADObject addExtendedObject(ADObject object, Binding& binding, int flags) = 0;
    virtual ADObject updateExtendedObject(ADObject object, Binding& binding, int flags) = 0;
    virtual void removeExtendedObject(ADObject object, Binding& binding) = 0;
    // The object's zone extension; an empty result when it has none.
    virtual ADObject fetchExtension(ADObject object, Binding& binding, CacheOps& cacheOps) = 0;
    std::string getType() override = 0;
};

// No zone: nothing is extended. add and update answer an empty handle,
// remove does nothing, fetchExtension answers an empty handle; type "NULL".
class NullSchema : public ExtSchema {
public:
    ADObject addExtendedObject(ADObject object, Binding& binding, int flags) override;
    ADObject updateExtendedObject(ADObject object, Binding& binding, int flags) override;
    void removeExtendedObject(ADObject object, Binding& binding) override;
    ADObject fetchExtension(ADObject object, Binding& binding, CacheOps& cacheOps) override;
    std::string getType() override;
};

}  // namespace vexo
