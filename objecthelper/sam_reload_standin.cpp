// The store's reload as the cache's enumerations ask for it, in a unit of
// its own so that tests may script the other store questions alone.
#include "objecthelper/sam_hooks.h"

namespace vexo::sam {

// Nothing to load, nobody else loading.
void ReloadAll(bool, bool, int*) {}

}  // namespace vexo::sam
