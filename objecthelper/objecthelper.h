// The attribute lists that the object helpers hand to the directory
// bindings: process-wide, null-terminated, never freed.
#pragma once

namespace vexo {

// {"1.1", "objectCategory"}: no attribute but the category.
const char* const* minimalAttrList();
// The union of the attribute lists of all object categories.
const char* const* allAttrList();

}  // namespace vexo
