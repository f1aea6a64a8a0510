// The helper of the domain controllers' object cache (index "dcdn"). For
// now the cached helper's rules with the fixed attribute list; the domain
// helper's own preparation and forwarding come later. GCObjectHelper, the
// global catalog's, is in gc_object_helper.h.
#pragma once

#include "objecthelper/cached_object_helper.h"
#include "objecthelper/gc_object_helper.h"

namespace vexo {

class ADObjectHelper : public CachedObjectHelper {
public:
    ADObjectHelper() : CachedObjectHelper("dcdn") {}

    // Made on first use.
    static ADObjectHelper& instance();

    // The cached object was fetched with the attribute list asked for: its
    // "_AttrHash" equals attrListId(attrs).
    bool cachedAttributesMatch(ADObject& object, const char* const* attrs);

    // For now the fixed list of every category.
    const char* const* getAttrList(const std::string& category) override;
};

}  // namespace vexo
