// What the object helpers ask of a zone's schema: the zone extension
// objects kept for directory objects. The zone schemas sit above the helpers
// and implement this; NullSchema is the schema of a host without a zone.
#pragma once

#include <string>

#include "adobject/adobject.h"
#include "cache/cacheops.h"

class Binding;

namespace vexo {


class ExtSchema {
public:
    virtual ~ExtSchema() = default;

    virtual ADObject addExtendedObject(ADObject object, Binding& binding, int flags) = 0;
    virtual ADObject updateExtendedObject(ADObject object, Binding& binding, int flags) = 0;
    virtual void removeExtendedObject(ADObject object, Binding& binding) = 0;
    // The object's zone extension; an empty result when it has none.
    virtual ADObject fetchExtension(ADObject object, Binding& binding, CacheOps& cacheOps) = 0;
    virtual std::string getType() = 0;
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
