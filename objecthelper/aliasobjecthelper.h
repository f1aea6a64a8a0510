// The helper of the mail-aliases map ("nisMailAlias" entries).
#pragma once

#include <string>

#include "objecthelper/nismapobjecthelper.h"

namespace vexo {

class AliasObjectHelper : public NisMapHelperOf<AliasObjectHelper> {
public:
    static constexpr const char* OBJECT_CLASS = "nisMailAlias";
    static constexpr const char* MAP_NAME = "alias";
    static constexpr int EXTENSION_TYPE = 11;
    static constexpr bool CASE_SENSITIVE = false;
    static constexpr const char* CUSTOM_CATEGORY = "aliases";

    ~AliasObjectHelper() override = default;
};

}  // namespace vexo
