// What the layers below ask of the object helpers, installed when the
// program starts: the cache rebuilds its whole file only while neither the
// user nor the group helper builds its index, canonical names fetch with the
// helpers' attribute lists, and caching bindings judge and merge objects
// through the helpers.
#include "adnames/canonical.h"
#include "cache/cache_helper.h"
#include "objecthelper/binding_helpers_impl.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/objecthelper.h"

namespace vexo {

namespace {

bool userOrGroupHelperBuilding()
{
    // Without the user helper in the program no user index is ever built.
    const UserHelperAccess user = userHelperAccess();
    return (user != nullptr && user().indexBuilding()) || GroupObjectHelper::instance().indexBuilding();
}

const struct HelperHooksInstaller {
    HelperHooksInstaller()
    {
        (void)setIndexBuildingQuery(&userOrGroupHelperBuilding);
        setCanonicalAttrLists(&allAttrList, &minimalAttrList);
        (void)setBindingHelpers(&objectBindingHelpers());
    }
} installer;

}  // namespace

}  // namespace vexo
