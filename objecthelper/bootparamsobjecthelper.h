// The helper of the bootparams map ("BootableDevice" entries).
#pragma once

#include <string>

#include "objecthelper/nismapobjecthelper.h"

namespace vexo {

class BootparamsObjectHelper : public NisMapHelperOf<BootparamsObjectHelper> {
public:
    static constexpr const char* OBJECT_CLASS = "BootableDevice";
    static constexpr const char* MAP_NAME = "bootparams";
    static constexpr int EXTENSION_TYPE = 17;
    static constexpr bool CASE_SENSITIVE = false;
    static constexpr const char* CUSTOM_CATEGORY = "bootparams";

    ~BootparamsObjectHelper() override = default;
};

}  // namespace vexo
