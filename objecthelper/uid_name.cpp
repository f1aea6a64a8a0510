// A uid's user name for the agent's list of logged-in users. A unit of its
// own: the user lookup it needs is not linked with the PAM rules.
#include <cstring>

#include "adobject/entry_value.h"
#include "objecthelper/nss_utils.h"
#include "objecthelper/userlookup.h"
#include "runtime/local_accounts.h"
#include "runtime/log.h"

namespace vexo {

std::string GetUserNameByUid(uint32_t uid, CacheOps cacheOps)
{
    const LoggerPtr logger = Logger::GetThreadPrivateLogger("daemon.nss_utils");
    ADObject user = findUserByUID(uid, cacheOps);
    if (!hasObject(user) || isNegativeEntry(user)) {
        char name[1024] = {};
        const int rc = userNameByUid(static_cast<uid_t>(uid), name, sizeof name);
        if (rc == 0)
            return name;
        char text[512] = {};
        const char* reason = ::strerror_r(rc, text, sizeof text);
        VEXO_LOG(logger, Logger::DEBUG, "Cannot translate uid to name: unknown uid(%d): (%d)%s", static_cast<int>(uid),
                 rc, reason);
        return {};
    }
    if (user.attributeExists("_UnixName", false))
        return entryValue(user, "_UnixName");
    VEXO_LOG(logger, Logger::DEBUG, "Cannot translate uid to name: uid(%d) is not zone enabled", static_cast<int>(uid));
    return {};
}

}  // namespace vexo
