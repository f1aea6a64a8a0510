#include "agent/user_kerberos_name.h"

#include "runtime/string_util.h"
#include "wire/dn.h"

namespace vexo {

std::string getKerberosName(const std::string& userName, ADObject user)
{
    if (!user) {
        return userName;
    }
    // Realms are the domain's name in capitals; a realm in other letters
    // names no realm the KDC answers for.
    return getStringAttr(user, "sAMAccountName", "") + "@" + toUpper(dnToDomain(getStringAttr(user, "_dn", "")));
}

}  // namespace vexo
