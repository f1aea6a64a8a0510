#include "krb5/infinite_renewal.h"
#include "objecthelper/user_object_helper.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

const int CACHE_OPS = 7;
const char BATCH_USERS[] = "krb5.cache.infinite.renewal.batch.users";

}  // namespace

bool IsInInfiniteRenewalList(const std::string& userName)
{
    ADObject user = UserObjectHelper::instance().findUserByName(userName, CACHE_OPS);
    if (!user || !user["_negativeResponse"].empty()) {
        return false;
    }
    const std::string unixName = toLower(getStringAttr(user, "_UnixName", ""));
    if (unixName.empty()) {
        return false;
    }
    const auto users = Props().getValueList(BATCH_USERS, "");
    for (const std::string& listed : *users) {
        if (toLower(listed) == unixName) {
            return true;
        }
    }
    return false;
}

}  // namespace vexo
