#include "objecthelper/host_access.h"

namespace vexo {

bool IsUserAllowed(ADObject&) { return true; }

}  // namespace vexo
