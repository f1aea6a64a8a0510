// The helper of the user_attr map ("SolarisUserAttr" entries).
#pragma once

#include <string>

#include "objecthelper/nismapobjecthelper.h"

namespace vexo {

class UserAttrObjectHelper : public NisMapHelperOf<UserAttrObjectHelper> {
public:
    static constexpr const char* OBJECT_CLASS = "SolarisUserAttr";
    static constexpr const char* MAP_NAME = "user_attr";
    static constexpr int EXTENSION_TYPE = 21;
    static constexpr bool CASE_SENSITIVE = true;
    static constexpr const char* CUSTOM_CATEGORY = "user_attr";

    ~UserAttrObjectHelper() override = default;
};

}  // namespace vexo
