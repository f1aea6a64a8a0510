// What the layers below ask of the object helpers, installed when the
// program starts: the cache rebuilds its whole file only while neither the
// user nor the group helper builds its index and canonical names fetch
// with the helpers' attribute lists. (The caching binding's helper interface
// is registered by the domain helper's unit, ad_object_helper.cpp, so only
// programs that hold the object cache link the index files.)
#include "adnames/canonical.h"
#include "cache/cache_helper.h"
#include "objecthelper/objecthelper.h"

namespace vexo {

namespace {

bool userOrGroupHelperBuilding()
{
    // Without the user or group helper in the program no index of theirs is
    // ever built.
    const UserHelperAccess user = userHelperAccess();
    const GroupHelperAccess group = groupHelperAccess();
    return (user != nullptr && user().indexBuilding()) || (group != nullptr && group().indexBuilding());
}

const struct HelperHooksInstaller {
    HelperHooksInstaller()
    {
        (void)setIndexBuildingQuery(&userOrGroupHelperBuilding);
        setCanonicalAttrLists(&allAttrList, &minimalAttrList);
    }
} helperHooksInstaller;

}  // namespace

}  // namespace vexo
