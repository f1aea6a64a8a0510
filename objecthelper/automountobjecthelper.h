// The helpers of the automount maps: "automount" entries and the
// "automountMap" objects that hold them.
#pragma once

#include "objecthelper/nismapobjecthelper.h"

namespace vexo {

class AutomountObjectHelper : public NisMapHelperOf<AutomountObjectHelper> {
public:
    static constexpr const char* OBJECT_CLASS = "automount";
    static constexpr const char* MAP_NAME = "automount";
    static constexpr int EXTENSION_TYPE = 24;
    static constexpr bool CASE_SENSITIVE = true;
    static constexpr const char* CUSTOM_CATEGORY = "automount";

    ~AutomountObjectHelper() override = default;
};

// A map object is read as a container: it keeps no list of its own.
class AutoMapObjectHelper : public NisMapObjectHelper {
public:
    AutoMapObjectHelper();
    ~AutoMapObjectHelper() override = default;
    static AutoMapObjectHelper& instance();
    static const char* const* attrList();
    static void resetAttrList();
};

}  // namespace vexo
