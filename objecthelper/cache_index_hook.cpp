// The cache rebuilds its whole file only while neither the user nor the
// group helper builds its index. The cache sits below the helpers, so the
// question is handed to it when the program starts.
#include "cache/cache_helper.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/user_object_helper.h"

namespace vexo {

namespace {

bool userOrGroupHelperBuilding()
{
    return UserObjectHelper::instance().indexBuilding() || GroupObjectHelper::instance().indexBuilding();
}

const struct IndexBuildingQueryInstaller {
    IndexBuildingQueryInstaller() { (void)setIndexBuildingQuery(&userOrGroupHelperBuilding); }
} installer;

}  // namespace

}  // namespace vexo
