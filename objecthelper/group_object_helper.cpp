#include "objecthelper/group_object_helper.h"

namespace vexo {

GroupObjectHelper& GroupObjectHelper::instance()
{
    static GroupObjectHelper helper;
    return helper;
}

}  // namespace vexo
