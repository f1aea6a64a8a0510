// The store's reload as the cache's enumerations ask for it, in a unit of
// its own so that tests may script the other store questions alone.
#include "objecthelper/sam_access.h"
#include "objecthelper/sam_hooks.h"

namespace vexo::sam {

void ReloadAll(bool force, bool fromDirectory, int* opt) { storeAccess().reloadAll(force, fromDirectory, opt); }

}  // namespace vexo::sam
