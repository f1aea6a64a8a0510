// The helper of the auth_attr map ("SolarisAuthAttr" entries).
#pragma once

#include <string>

#include "objecthelper/nismapobjecthelper.h"

namespace vexo {

class AuthAttrObjectHelper : public NisMapHelperOf<AuthAttrObjectHelper> {
public:
    static constexpr const char* OBJECT_CLASS = "SolarisAuthAttr";
    static constexpr const char* MAP_NAME = "auth_attr";
    static constexpr int EXTENSION_TYPE = 19;
    static constexpr bool CASE_SENSITIVE = true;
    static constexpr const char* CUSTOM_CATEGORY = "auth_attr";

    ~AuthAttrObjectHelper() override = default;
};

}  // namespace vexo
