#include "objecthelper/automountobjecthelper.h"

namespace vexo {

AutoMapObjectHelper::AutoMapObjectHelper() : NisMapObjectHelper("automountMap", "automountMap", 25, true) {}

AutoMapObjectHelper& AutoMapObjectHelper::instance() { return helperSingleton<AutoMapObjectHelper>(); }

}  // namespace vexo
