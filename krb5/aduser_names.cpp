// Principal-name escaping and the realm of a typed user name.
#include <atomic>

#include "krb5/aduser.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"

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

}  // namespace vexo
