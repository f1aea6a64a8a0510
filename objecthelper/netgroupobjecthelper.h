// The helper of the netgroup map ("NisNetgroup" entries): its identity, ages,
// attribute list and the generic lookups; its finders find nothing yet.
#pragma once

#include <string>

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
    // The netgroup of a name, the netgroups holding a triple; nothing yet.
    ADObject findNetgroupByName(const std::string& name, const CacheOps& cacheOps);
    ADObjectList findNetgroupsByTriple(const std::string& name, const std::string& triple, const CacheOps& cacheOps);
};

}  // namespace vexo
