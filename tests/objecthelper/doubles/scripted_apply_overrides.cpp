// The scripted override file's removals (scripted_overrides.h), in place of
// the library's application of the override files.
#include "adobject/entry_value.h"
#include "objecthelper/overrides.h"
#include "tests/objecthelper/doubles/scripted_overrides.h"

namespace vexo {

bool ApplyUserOverrides(ADObject& user)
{
    return test::scriptedOverrides().removed.count(entryValue(user, "_UnixName")) == 0;
}

bool ApplyGroupOverrides(ADObject& group)
{
    return test::scriptedOverrides().removed.count(entryValue(group, "_UnixName")) == 0;
}

}  // namespace vexo
