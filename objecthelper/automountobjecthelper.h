// The helpers of the automount maps: "automount" entries and the
// "automountMap" objects that hold them.
#pragma once

#include <string>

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
    // The first entry of key in a map; a new object without attributes for
    // none or an unreachable directory. Other failures pass.
    ADObject findEntries(const std::string& mapName, const std::string& key, const CacheOps& cacheOps);
};

// A map object is read as a container: it keeps no list of its own.
class AutoMapObjectHelper : public NisMapObjectHelper {
public:
    AutoMapObjectHelper();
    ~AutoMapObjectHelper() override = default;
    // The map object of a name, read below the nearest zone that has it; a
    // null handle for none; a new object without attributes without an
    // agent, its binding or a reachable directory. Other failures pass.
    ADObject findMapByName(const std::string& mapName, const CacheOps& cacheOps);
    static AutoMapObjectHelper& instance();
    static const char* const* attrList();
    static void resetAttrList();
};

}  // namespace vexo
