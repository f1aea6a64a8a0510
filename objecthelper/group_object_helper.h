// The group lookups of the object helpers: for now only the process-wide
// group helper (category "Group") with its index state.
#pragma once

#include "objecthelper/objecthelper.h"

namespace vexo {

class GroupObjectHelper : public ObjectHelper {
public:
    GroupObjectHelper() : ObjectHelper("Group") {}

    // Created on first use.
    static GroupObjectHelper& instance();
};

}  // namespace vexo
