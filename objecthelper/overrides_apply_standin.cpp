// No override file is read yet: every object stays as it is. A unit of its
// own, so that a test program's definitions of the name lookups do not
// clash with these.
#include "objecthelper/overrides.h"

namespace vexo {

bool ApplyUserOverrides(ADObject&) { return true; }

bool ApplyGroupOverrides(ADObject&) { return true; }

}  // namespace vexo
