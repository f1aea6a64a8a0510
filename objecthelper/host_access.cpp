#include "objecthelper/host_access.h"

#include "adobject/entry_value.h"
#include "krb5/aduser.h"
#include "objecthelper/helper_loggers.h"
#include "objecthelper/nss_utils.h"
#include "runtime/error_util.h"
#include "runtime/log.h"

namespace vexo {

namespace {

using objecthelper_detail::nssLogger;

}  // namespace

bool IsUserAllowed(ADObject& user)
{
    const std::shared_ptr<const ValueList> allowUsers = Props().getValueList("pam.allow.users", "");
    const std::shared_ptr<const ValueList> allowGroups = Props().getValueList("pam.allow.groups", "");
    const std::shared_ptr<const ValueList> denyUsers = Props().getValueList("pam.deny.users", "");
    const std::shared_ptr<const ValueList> denyGroups = Props().getValueList("pam.deny.groups", "");
    if (allowUsers->empty() && allowGroups->empty() && denyUsers->empty() && denyGroups->empty())
        return true;

    const LoggerPtr logger = nssLogger();
    const std::string name = entryValue(user, "_UnixName");
    const std::string upn = getWinKerberosName(user);
    try {
        if (!allowUsers->empty() || !allowGroups->empty()) {
            if (!allowUsers->empty() && isUserInNameList(*allowUsers, name, upn))
                return true;
            if (!allowGroups->empty() && IsUserInGroup(*allowGroups, user, GROUP_NAMES_EITHER, false)) {
                VEXO_LOG(logger, Logger::DEBUG, "User [name:%s, upn:%s] is a member of %s. User allowed.",
                         name.c_str(), upn.c_str(), "pam.allow.groups");
                return true;
            }
            VEXO_LOG(logger, Logger::DEBUG, "User [name:%s, upn:%s] is not a member of %s or %s. User rejected.",
                     name.c_str(), upn.c_str(), "pam.allow.users", "pam.allow.groups");
            return false;
        }
        if (!denyUsers->empty() && isUserInNameList(*denyUsers, name, upn)) {
            VEXO_LOG(logger, Logger::DEBUG, "User [name:%s, upn:%s] is a member of %s. User rejected.", name.c_str(),
                     upn.c_str(), "pam.deny.users");
            return false;
        }
        if (!denyGroups->empty() && IsUserInGroup(*denyGroups, user, GROUP_NAMES_EITHER, false)) {
            VEXO_LOG(logger, Logger::DEBUG, "User [name:%s, upn:%s] is a member of %s. User rejected.", name.c_str(),
                     upn.c_str(), "pam.deny.groups");
            return false;
        }
        return true;
    } catch (const VEXOException& e) {
        VEXO_LOG(logger, Logger::DEBUG, "%s caught while validating user group", e.what());
        return false;
    }
}

}  // namespace vexo
