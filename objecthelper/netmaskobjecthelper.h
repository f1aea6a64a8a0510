// The helper of the netmasks map ("IpNetmask" entries).
#pragma once

#include <string>

#include "objecthelper/nismapobjecthelper.h"

namespace vexo {

class NetmaskObjectHelper : public NisMapHelperOf<NetmaskObjectHelper> {
public:
    static constexpr const char* OBJECT_CLASS = "IpNetmask";
    static constexpr const char* MAP_NAME = "netmask";
    static constexpr int EXTENSION_TYPE = 15;
    static constexpr bool CASE_SENSITIVE = true;
    static constexpr const char* CUSTOM_CATEGORY = "netmask";

    ~NetmaskObjectHelper() override = default;
};

}  // namespace vexo
