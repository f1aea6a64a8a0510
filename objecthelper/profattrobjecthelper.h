// The helper of the prof_attr map ("SolarisProfAttr" entries).
#pragma once

#include <string>

#include "objecthelper/nismapobjecthelper.h"

namespace vexo {

class ProfAttrObjectHelper : public NisMapHelperOf<ProfAttrObjectHelper> {
public:
    static constexpr const char* OBJECT_CLASS = "SolarisProfAttr";
    static constexpr const char* MAP_NAME = "prof_attr";
    static constexpr int EXTENSION_TYPE = 20;
    static constexpr bool CASE_SENSITIVE = true;
    static constexpr const char* CUSTOM_CATEGORY = "prof_attr";

    ~ProfAttrObjectHelper() override = default;
};

}  // namespace vexo
