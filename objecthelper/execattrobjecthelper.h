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
    // The entries of a policy and type by name, id or both; an empty list
    // for none (or for an empty policy, name or id). The id lookups retry
    // with the id's more general forms until one has entries.
    ADObjectList findByName(const std::string& name, const std::string& policy, const std::string& type,
                            const CacheOps& cacheOps);
    ADObjectList findById(const std::string& id, const std::string& policy, const std::string& type,
                          const CacheOps& cacheOps);
    ADObjectList findByNameAndId(const std::string& name, const std::string& id, const std::string& policy,
                                 const std::string& type, const CacheOps& cacheOps);
    // The next more general id of a "cmd" or "act" id; "" when there is
    // none. A "cmd" id is cut after its last '/' on the way.
    static std::string normalizeKey(std::string& id, const std::string& type);
};

}  // namespace vexo
