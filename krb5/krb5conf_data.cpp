// The edit record's operations. Every name and realm is checked here, the
// one place all sources (discovery, the current server, host names, the
// mapping file, UPN suffixes, extra servers) pass through, because a
// newline, bracket or brace in one of them would add sections to krb5.conf.
#include "krb5/krb5conf_data.h"

#include <algorithm>

#include "krb5/krb5conf_log.h"
#include "runtime/log.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

const size_t MAX_NAME = 253;

bool isNameChar(unsigned char c)
{
    // ASCII only, whatever the locale.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

bool isWord(const std::string& text)
{
    return !text.empty() && text.size() <= MAX_NAME &&
           std::all_of(text.begin(), text.end(), [](char c) { return isNameChar(static_cast<unsigned char>(c)); });
}

// A host name, or a domain with its leading ".".
bool isValidName(const std::string& name)
{
    return isWord(!name.empty() && name[0] == '.' ? name.substr(1) : name);
}

// The mapping file may surround a realm with blanks and tabs; they are kept.
bool isValidRealm(const std::string& realm)
{
    const size_t first = realm.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return false;
    }
    const size_t last = realm.find_last_not_of(" \t");
    return isWord(realm.substr(first, last - first + 1));
}

bool accepted(bool valid, const std::string& original)
{
    if (!valid) {
        VEXO_LOG(krb5confLogger(), Logger::WARN, "Skipping invalid name for krb5.conf: %s", printableWord(original).c_str());
    }
    return valid;
}

void appendOnce(std::vector<std::string>& list, const std::string& name)
{
    if (std::find(list.begin(), list.end(), name) == list.end()) {
        list.push_back(name);
    }
}

}  // namespace

void setDefaultDomainRealm(Krb5ConfData& data, const std::string& name, const std::string& realm)
{
    if (name.empty() || realm.empty()) {
        return;
    }
    const std::string n = toLower(name);
    const std::string r = toUpper(realm);
    if (!accepted(isValidName(n), name) || !accepted(isValidRealm(r), realm)) {
        return;
    }
    data.defaultDomain = n;
    data.defaultRealm = r;
    data.domainRealms[n] = r;
}

void addDomainRealm(Krb5ConfData& data, const std::string& realm, const std::string& name, bool atFront,
                    bool asServer)
{
    const std::string r = toUpper(realm);
    const std::string n = toLower(name);
    if (r.empty() || n.empty()) {
        return;
    }
    if (!accepted(isValidRealm(r), realm) || !accepted(isValidName(n), name)) {
        return;
    }
    data.domainRealms[n] = r;
    if (!asServer) {
        return;
    }
    std::vector<std::string>& servers = data.realmServers[r];
    if (std::find(servers.begin(), servers.end(), n) != servers.end()) {
        return;
    }
    if (atFront) {
        servers.insert(servers.begin(), n);
    } else {
        servers.push_back(n);
    }
}

void addExtraRealmServers(Krb5ConfData& data, const std::map<std::string, std::vector<std::string>>& servers)
{
    for (const auto& [realm, hosts] : servers) {
        const std::string r = toUpper(realm);
        if (r.empty() || !accepted(isValidRealm(r), realm)) {
            continue;
        }
        for (const std::string& host : hosts) {
            const std::string n = toLower(host);
            if (n.empty() || !accepted(isValidName(n), host)) {
                continue;
            }
            data.domainRealms[n] = r;
            appendOnce(data.extraRealmServers[r], n);
        }
    }
}

}  // namespace vexo
