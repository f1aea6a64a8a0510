#include "objecthelper/automountobjecthelper.h"

namespace vexo {

AutoMapObjectHelper::AutoMapObjectHelper() : NisMapObjectHelper("automountMap", "automountMap", 25, true) {}

AutoMapObjectHelper& AutoMapObjectHelper::instance() { return helperSingleton<AutoMapObjectHelper>(); }

// The container helper's list (its stand-in until the category helpers land).
const char* const* AutoMapObjectHelper::attrList() { return ::vexo::attrListForCategory("Container"); }

void AutoMapObjectHelper::resetAttrList() {}

}  // namespace vexo
