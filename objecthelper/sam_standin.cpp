#include "objecthelper/sam_hooks.h"

namespace vexo::sam {

bool Enabled() { return false; }

bool IsSandBoxed(ADObject&, bool) { return false; }

int64_t NextCutoff(ADObject&, bool) { return 0; }

}  // namespace vexo::sam
