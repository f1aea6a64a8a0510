// The helper of the projects map ("SolarisProject" entries).
#pragma once

#include <string>

#include "objecthelper/nismapobjecthelper.h"

namespace vexo {

class ProjectObjectHelper : public NisMapHelperOf<ProjectObjectHelper> {
public:
    static constexpr const char* OBJECT_CLASS = "SolarisProject";
    static constexpr const char* MAP_NAME = "project";
    static constexpr int EXTENSION_TYPE = 16;
    static constexpr bool CASE_SENSITIVE = true;
    static constexpr const char* CUSTOM_CATEGORY = "project";

    ~ProjectObjectHelper() override = default;
    // The project of an id; a null handle for none.
    ADObject findProjectById(int id, const CacheOps& cacheOps);
};

}  // namespace vexo
