// The helper of the exec_attr map ("SolarisExecAttr" entries).
#pragma once

#include <string>

#include "objecthelper/nismapobjecthelper.h"

namespace vexo {

class ExecAttrObjectHelper : public NisMapHelperOf<ExecAttrObjectHelper> {
public:
    static constexpr const char* OBJECT_CLASS = "SolarisExecAttr";
    static constexpr const char* MAP_NAME = "exec_attr";
    static constexpr int EXTENSION_TYPE = 22;
    static constexpr bool CASE_SENSITIVE = true;
    static constexpr const char* CUSTOM_CATEGORY = "exec_attr";

    ~ExecAttrObjectHelper() override = default;
};

}  // namespace vexo
