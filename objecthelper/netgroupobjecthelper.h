// The helper of the netgroup map ("NisNetgroup" entries): its identity, ages,
// attribute list and the generic lookups; the netgroup finders come later.
#pragma once

#include "objecthelper/nismapobjecthelper.h"

namespace vexo {

class NetgroupObjectHelper : public NisMapHelperOf<NetgroupObjectHelper> {
public:
    static constexpr const char* OBJECT_CLASS = "NisNetgroup";
    static constexpr const char* MAP_NAME = "netgroup";
    static constexpr int EXTENSION_TYPE = 7;
    static constexpr bool CASE_SENSITIVE = true;
    static constexpr const char* CUSTOM_CATEGORY = "netgroup";

    ~NetgroupObjectHelper() override = default;
};

}  // namespace vexo
