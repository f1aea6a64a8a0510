// The users whose caches the clean-up never removes.
#include <list>

#include "krb5/krb5cache.h"
#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"

namespace vexo::krb5cache {

bool IsInExclusionList(const std::string& userName)
{
    const auto listed = Props().getValueList(PN::KRB5_CACHE_CLEAN_EXCLUSION, "");
    if (listed->empty())
        return false;
    if (!listContains(std::list<std::string>(listed->begin(), listed->end()), userName, false))
        return false;
    VEXO_LOG(getLogger("base.kerberos.krb5cache"), Logger::DEBUG, "User %s is in krb5 cache clean exclusion list",
             userName.c_str());
    return true;
}

}  // namespace vexo::krb5cache
