#include "objecthelper/group_object_helper.h"

namespace vexo {

GroupObjectHelper& GroupObjectHelper::instance() { return helperSingleton<GroupObjectHelper>(); }

int GroupObjectHelper::getExpirationTime() { return expireAgeWithSuffix(".group"); }

int GroupObjectHelper::getRefreshTime() { return refreshAgeWithSuffix(".group"); }

void GroupObjectHelper::preserveCachedAttrs(ADObject&, ADObject&, const CacheOps&) {}

}  // namespace vexo
