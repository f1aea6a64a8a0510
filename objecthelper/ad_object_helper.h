// The helpers of the directory's own objects: ADObjectHelper for the
// domain controllers' objects, GCObjectHelper for the global catalog's.
// For now both are the cached helper with its stand-in rules.
#pragma once

#include "objecthelper/objecthelper.h"

namespace vexo {

class ADObjectHelper : public CachedObjectHelper {
public:
    // Created on first use.
    static ADObjectHelper& instance();

    // The cached object was fetched with the attribute list asked for: its
    // "_AttrHash" equals attrListId(attrs).
    bool cachedAttributesMatch(ADObject& object, const char* const* attrs);
};

class GCObjectHelper : public CachedObjectHelper {
public:
    // Created on first use.
    static GCObjectHelper& instance();
};

}  // namespace vexo
