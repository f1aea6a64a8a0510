#include "objecthelper/ad_object_helper.h"

#include "adobject/adobject.h"
#include "adobject/entry_value.h"

#include <cstdlib>

namespace vexo {

ADObjectHelper& ADObjectHelper::instance() { return helperSingleton<ADObjectHelper>(); }

bool ADObjectHelper::cachedAttributesMatch(ADObject& object, const char* const* attrs)
{
    const std::string stored = entryValue(object, "_AttrHash");
    if (stored.empty())
        return false;
    return std::strtoul(stored.c_str(), nullptr, 10) == attrListId(attrs);
}

const char* const* ADObjectHelper::getAttrList(const std::string& category)
{
    return vexo::attrListForCategory(category);
}

}  // namespace vexo
