// Principal-name escaping and the realm of a typed user name.
#include <atomic>

#include "adobject/entry_value.h"
#include "krb5/aduser.h"
#include "runtime/log.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"
#include "wire/dn.h"

namespace vexo {

namespace {

std::atomic<UpnSuffixQuery>& upnSuffixQuery()
{
    static std::atomic<UpnSuffixQuery> query{nullptr};
    return query;
}

}  // namespace

std::string escapePrincipalName(const std::string& component)
{
    if (component.find_first_of("\\/@") == std::string::npos)
        return component;
    std::string escaped;
    escaped.reserve(component.size() + 4);
    for (char c : component) {
        if (c == '\\' || c == '/' || c == '@')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

UpnSuffixQuery setUpnSuffixQuery(UpnSuffixQuery query)
{
    return upnSuffixQuery().exchange(query);
}

std::string getRealmFromName(const std::string& name, const char* defaultRealm)
{
    std::string realm;
    const UpnSuffixQuery query = upnSuffixQuery().load();
    if (query == nullptr || !query(name, realm)) {
        realm.clear();
        const std::size_t at = name.rfind('@');
        if (at != std::string::npos)
            realm = name.substr(at + 1);
    }
    if (realm.empty()) {
        if (defaultRealm != nullptr && *defaultRealm != '\0')
            realm = defaultRealm;
        else
            realm = toUpper(loadSettingOrDefault("domain", ""));
    }
    return escapePrincipalName(realm);
}

std::string getWinKerberosName(ADObject& user)
{
    const LoggerPtr logger = getLogger("base.aduser");
    const std::string dn = user["_dn"];
    std::string account = entryValue(user, "sAMAccountName");
    if (account.empty()) {
        VEXO_LOG(logger, Logger::DEBUG, "No sAMAccountName for %s", dn.c_str());
        account = user.attributeExists("cn", true) ? entryValue(user, "cn") : user.getSID().toString();
    }
    const std::string result = account + "@" + dnToDomain(dn);
    VEXO_LOG(logger, Logger::DEBUG, "Windows Kerberos name for %s: %s", dn.c_str(), result.c_str());
    return result;
}

}  // namespace vexo
