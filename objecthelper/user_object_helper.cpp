#include "objecthelper/user_object_helper.h"

#include <atomic>

namespace vexo {

namespace {

std::atomic<UserObjectHelper*> installed{nullptr};

}  // namespace

UserObjectHelper& UserObjectHelper::instance()
{
    if (UserObjectHelper* helper = installed.load(std::memory_order_acquire)) {
        return *helper;
    }
    return helperSingleton<UserObjectHelper>();
}

int UserObjectHelper::getExpirationTime() { return expireAgeWithSuffix(".user"); }

int UserObjectHelper::getRefreshTime() { return refreshAgeWithSuffix(".user"); }

void UserObjectHelper::preserveCachedAttrs(ADObject&, ADObject&, const CacheOps&) {}

UserObjectHelper* UserObjectHelper::install(UserObjectHelper* helper)
{
    return installed.exchange(helper, std::memory_order_acq_rel);
}

Guid UserObjectHelper::indexOf(const std::string&, const std::string&, const std::string&) { return Guid(); }

ADObject UserObjectHelper::findUserByName(const std::string&, int)
{
    return ADObject(static_cast<ADObjectImpl*>(nullptr));
}

ADObject UserObjectHelper::findUserByUID(uid_t, int) { return ADObject(static_cast<ADObjectImpl*>(nullptr)); }

ADObject UserObjectHelper::findUserByUnixName(const std::string& name, int cacheOps, bool)
{
    return findUserByName(name, cacheOps);
}
bool UserObjectHelper::userInGroups(ADObject&, const std::vector<std::string>&, int, int) { return false; }

}  // namespace vexo
