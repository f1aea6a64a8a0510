// The store's per-user questions, forwarded to the installed store.
#include "objecthelper/sam_access.h"
#include "objecthelper/sam_hooks.h"

namespace vexo::sam {

bool Enabled() { return storeAccess().enabled(); }

bool IsSandBoxed(ADObject& user, bool requireRsh) { return storeAccess().isSandBoxed(user, requireRsh); }

int64_t NextCutoff(ADObject& user, bool populating) { return storeAccess().nextCutoff(user, populating); }

}  // namespace vexo::sam
