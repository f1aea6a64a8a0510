#include "agent/user_kerberos_name.h"

#include "adobject/entry_value.h"
#include "agent/user_lookup_flags.h"
#include "cache/cacheops.h"
#include "krb5/aduser.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/userlookup.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "wire/dn.h"

namespace vexo {

namespace {

using agent_detail::LOOKUP_OPS;
using agent_detail::RC_NOT_FOUND;
const char MAPPING_PREFIX[] = "kerberos:";
constexpr size_t MAPPING_PREFIX_LENGTH = sizeof(MAPPING_PREFIX) - 1;

LoggerPtr aduserLogger() { return getLogger("base.aduser"); }

// The user the caller means: the object given, else the one found by name.
void resolveUser(const std::string& userName, ADObject& user)
{
    if (!isEmptyObject(user))
        return;
    if (userName.empty())
        throw BaseException(__FILE__, __LINE__, "No username nor object is provided.", RC_NOT_FOUND);
    CacheOps ops = LOOKUP_OPS;
    user = findUserByName(userName, ops, false, false);
    if (!hasObject(user) || user.attributeExists("_negativeResponse", false))
        throw BaseException(__FILE__, __LINE__, "User not found", RC_NOT_FOUND);
}

// The first Kerberos mapping of "altSecurityIdentities" without its
// prefix, in its stored case; empty when there is none.
std::string kerberosMapping(const std::string& userName, ADObject& user)
{
    if (!Props().getBool("krb5.support.alt.identities", true) ||
        !user.attributeExists("altSecurityIdentities", true))
        return std::string();
    for (const std::string& value : user["altSecurityIdentities"].m_values) {
        if (toLower(value).find(MAPPING_PREFIX) != std::string::npos && value.size() > MAPPING_PREFIX_LENGTH) {
            VEXO_LOG(aduserLogger(), Logger::DEBUG, "%s is a MIT Kerberos user: %s", userName.c_str(), value.c_str());
            return value.substr(MAPPING_PREFIX_LENGTH);
        }
    }
    return std::string();
}

// Splits the user part at a domain the agent knows; without an agent no
// domain is known.
void splitName(std::string& userPart, std::string& realm)
{
    HelperAgent* agent = helperAgent();
    if (agent != nullptr)
        agent->parseName(userPart, realm);
}

}  // namespace

std::string getKerberosNameByNameType(const std::string& userName, ADObject& user, bool useSAM)
{
    const LoggerPtr log = aduserLogger();
    VEXO_LOG(log, Logger::DEBUG, "getKerberosNameByNameType: name=%s, uobj.isEmpty: %s, useSAM=%d", userName.c_str(),
             isEmptyObject(user) ? "true" : "false", useSAM ? 1 : 0);
    resolveUser(userName, user);

    const std::string upn = entryValue(user, "userPrincipalName");
    std::string userPart = upn;
    std::string realm;
    bool mitMapping = false;
    const std::string mapping = kerberosMapping(userName, user);
    if (!mapping.empty()) {
        userPart = mapping;
        mitMapping = true;
        useSAM = false;
    }
    try {
        splitName(userPart, realm);
        if (!mitMapping)
            realm = toUpper(realm);
    } catch (const VEXOException& error) {
        VEXO_LOG(log, Logger::DEBUG, "uname %s could be bogus(%s), set useSAM to true(orig useSAM=%d)!",
                 userPart.c_str(), error.what(), useSAM ? 1 : 0);
        useSAM = true;
    }

    const std::string dnDomain = dnToDomain(user["_dn"]);
    if (userPart.empty() || realm.empty() || useSAM || (!mitMapping && realm != dnDomain)) {
        userPart = static_cast<std::string>(user["sAMAccountName"]);
        realm = dnDomain;
        VEXO_LOG(log, Logger::TRACE, "getKerberosNameByNameType: Using SAM@<REALM> Name %s@%s", userPart.c_str(),
                 realm.c_str());
        useSAM = true;
    }
    if (Props().getBool("agentrix.krb5.principal.lower", false))
        userPart = toLower(userPart);

    const std::string result = escapePrincipalName(userPart) + "@" + escapePrincipalName(realm);
    VEXO_LOG(log, Logger::DEBUG, "User %s (AD_UPN: %s) new KERBEROS_NAME: %s, useSAM=%d", userName.c_str(),
             upn.c_str(), result.c_str(), useSAM ? 1 : 0);
    return result;
}

std::string getKerberosName(const std::string& userName, ADObject user) { return fillKerberosName(userName, user); }

std::string fillKerberosName(const std::string& userName, ADObject& user)
{
    const bool useSAM = toLower(Props().get("agentrix.krb5.principal", "sam")) != "upn";
    const std::string result = getKerberosNameByNameType(userName, user, useSAM);
    VEXO_LOG(aduserLogger(), Logger::DEBUG, "getKerberosName: User %s (origKERBEROS_NAME: %s) new KERBEROS_NAME: %s ",
             userName.c_str(), entryValue(user, "_KerberosName").c_str(), result.c_str());
    user["_KerberosName"] = result;
    return result;
}

}  // namespace vexo
