#include "objecthelper/ad_object_helper.h"

#include "adobject/adobject.h"
#include "adobject/entry_value.h"

#include <cstdlib>

namespace vexo {

ADObjectHelper& ADObjectHelper::instance()
{
    static ADObjectHelper helper;
    return helper;
}

bool ADObjectHelper::cachedAttributesMatch(ADObject& object, const char* const* attrs)
{
    const std::string stored = entryValue(object, "_AttrHash");
    if (stored.empty())
        return false;
    return std::strtoul(stored.c_str(), nullptr, 10) == attrListId(attrs);
}

GCObjectHelper& GCObjectHelper::instance()
{
    static GCObjectHelper helper;
    return helper;
}

}  // namespace vexo
