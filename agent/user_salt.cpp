#include "agent/user_salt.h"

#include "adobject/entry_value.h"
#include "agent/adagent.h"
#include "agent/user_lookup_flags.h"
#include "cache/adcachebind.h"
#include "cache/cacheops.h"
#include "objecthelper/userlookup.h"
#include "runtime/log.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "wire/dn.h"

namespace vexo {

namespace {

using agent_detail::LOOKUP_OPS;
using agent_detail::RC_NOT_FOUND;

std::string upnOf(ADObject& object)
{
    const std::string upn = entryValue(object, "userPrincipalName");
    return upn.empty() ? entryValue(object, "_userPrincipalName") : upn;
}

}  // namespace

std::string calculateSalt(ADObject& object)
{
    ADAgent* agent = ADAgent::current();
    if (agent == nullptr)
        return std::string();
    const std::string domain = dnToDomain(object["_dn"]);
    const std::string upn = upnOf(object);
    const std::string category = object.getCategory();
    if (category == "Computer" && !upn.empty() && agent->getBinding(domain)->isW2K())
        return std::string();

    std::string namePart;
    if (category == "Person" && !upn.empty()) {
        namePart = upn;
        std::string upnDomain;
        agent->parseName(namePart, upnDomain);
    } else if (category == "Computer") {
        namePart = "host" + toLower(object["name"]) + "." + toLower(domain);
    }
    const std::string salt = domain + namePart;
    VEXO_LOG(getLogger("base.aduser"), Logger::DEBUG, "(upn:'%s') calculated salt: %s", upn.c_str(), salt.c_str());
    return salt;
}

std::string calculateSaltByName(const std::string& name)
{
    if (ADAgent::current() == nullptr)
        return std::string();
    CacheOps ops = LOOKUP_OPS;
    ADObject object = findUserByName(name, ops, false, false);
    if (!hasObject(object) || object.attributeExists("_negativeResponse", false))
        throw BaseException(__FILE__, __LINE__, stringPrintf("Calculate Salt: Security Principal not found: %s",
                                                             name.c_str()),
                            RC_NOT_FOUND);
    return calculateSalt(object);
}

}  // namespace vexo
