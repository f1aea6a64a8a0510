// The [libdefaults] editor: sixteen keys settled from the product
// configuration and the edit record, the obsolete use_tcp_only dropped,
// every other line kept as the administrator wrote it.
#include <array>
#include <set>
#include <sstream>
#include <vector>

#include "krb5/krb5cache.h"
#include "krb5/krb5conf.h"
#include "krb5/krb5conf_lines.h"
#include "krb5/krb5conf_log.h"
#include "krb5/krb5conf_sections.h"
#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/properties.h"
#include "runtime/property_values.h"

namespace vexo {

namespace {

using krb5conf::nextLine;
using krb5conf::startsSection;

// How an existing line of a managed key is rewritten.
enum class Rule {
    VALUE,        // the table's value
    DEFAULT_REALM,
    MERGED_A,     // enctype list, strictness of the ticket lists
    MERGED_B,     // enctype list, strictness of permitted_enctypes
    KEEP_OR_VALUE,  // kept unchanged when there is no value
    DROP_OR_VALUE,  // removed when there is no value
};

struct ManagedKey {
    const char* name;
    Rule rule;
    std::string value;  // empty: none (written only by rules that allow it)
    const std::vector<std::string>* list = nullptr;
};

std::string boolWord(bool value)
{
    return value ? "true" : "false";
}

std::string joined(const std::vector<std::string>& list)
{
    std::string out;
    for (const std::string& name : list) {
        if (!out.empty()) {
            out += ' ';
        }
        out += name;
    }
    return out;
}

// Names of list missing from the words of value appended, one blank each.
std::string merged(const std::string& value, const std::vector<std::string>& list)
{
    std::set<std::string> words;
    std::istringstream split(value);
    for (std::string word; split >> word;) {
        words.insert(word);
    }
    std::string out = value;
    for (const std::string& name : list) {
        if (words.count(name) == 0) {
            out += ' ' + name;
        }
    }
    return out;
}

// A configured path that fails its check, when the check is on, counts as
// not configured.
std::string checkedCCacheDir()
{
    if (getConfiguredCCacheType() == CCACHE_KCM) {
        return std::string();
    }
    const std::string dir = Props().get(PN::AGENTRIX_KRB5_CCACHE_DIR, "");
    if (dir.empty()) {
        return dir;
    }
    if (!Props().getBool(PN::AGENTRIX_KRB5_CCACHE_DIR_SECURE_USABLE_CHECK, false)) {
        VEXO_LOG(krb5confLogger(), Logger::DIAG,
                 "It is configured not to do the secure and usable check for configured kerberos ccache directory %s",
                 dir.c_str());
        return dir;
    }
    if (!IsKrb5CCacheDirValid(dir)) {
        VEXO_LOG(krb5confLogger(), Logger::WARN,
                 "Configured kerberos ccache directory %s does not meet security requirements. Fall back to use "
                 "system default ccache directory",
                 dir.c_str());
        return std::string();
    }
    return dir;
}

std::string checkedKcmSocket()
{
    const std::string path = Props().get(PN::KRB5_CONF_KCM_SOCKET_PATH, "");
    if (path.empty()) {
        return path;
    }
    if (!Props().getBool(PN::KRB5_CONF_KCM_SOCKET_PATH_SECURE_USABLE_CHECK, false)) {
        VEXO_LOG(krb5confLogger(), Logger::DIAG,
                 "It is configured not to do the secure and usable check for configured kcm socket path %s",
                 path.c_str());
        return path;
    }
    if (!isKcmSocketPathValid(path)) {
        VEXO_LOG(krb5confLogger(), Logger::WARN,
                 "The configured kcm socket path %s is invalid, fall back to use default socket path", path.c_str());
        return std::string();
    }
    return path;
}

std::string ccacheName(const std::string& dir)
{
    if (getConfiguredCCacheType() == CCACHE_KCM) {
        return "KCM:%{uid}";
    }
    if (dir.empty()) {
        return std::string();
    }
    return "FILE:" + dir + (dir.back() == '/' ? "" : "/") + "krb5cc_%{uid}";
}

// The managed keys in the order in which missing ones are written.
std::vector<ManagedKey> managedKeys(const Krb5ConfData& data)
{
    Properties& props = Props();
    const std::string ccacheDir = checkedCCacheDir();
    const std::string kcmSocket = checkedKcmSocket();
    const auto extra = props.getValueList(PN::AGENTRIX_KRB5_EXTRA_ADDRESSES, "");
    const long udpLimit =
        props.getBool(PN::KRB5_FORCETCP, true) ? 1 : props.getInt(PN::KRB5_UDP_PREFERENCE_LIMIT, 1465);
    std::vector<ManagedKey> keys;
    keys.push_back({"default_realm", Rule::DEFAULT_REALM, data.defaultRealm});
    keys.push_back({"default_tgs_enctypes", Rule::MERGED_A, joined(data.tgsEncTypes), &data.tgsEncTypes});
    keys.push_back({"default_tkt_enctypes", Rule::MERGED_A, joined(data.tktEncTypes), &data.tktEncTypes});
    keys.push_back({"permitted_enctypes", Rule::MERGED_B, joined(data.permittedEncTypes), &data.permittedEncTypes});
    keys.push_back({"dns_lookup_realm", Rule::VALUE, boolWord(props.getBool(PN::KRB5_USE_DNS_LOOKUP_REALM, true))});
    keys.push_back({"dns_lookup_kdc", Rule::VALUE, boolWord(props.getBool(PN::KRB5_USE_DNS_LOOKUP_KDC, true))});
    keys.push_back({"passwd_check_s_address", Rule::VALUE,
                    boolWord(props.getBool(PN::AGENTRIX_KRB5_PASSWD_CHECK_S_ADDRESS, false))});
    keys.push_back({"noaddresses", Rule::VALUE, boolWord(!props.getBool(PN::AGENTRIX_KRB5_USE_ADDRESSES, false))});
    keys.push_back({"extra_addresses", Rule::KEEP_OR_VALUE, extra ? joinValueList(*extra, false, false, ',') : ""});
    keys.push_back({"udp_preference_limit", Rule::VALUE, std::to_string(udpLimit)});
    keys.push_back({"ccache_type", Rule::VALUE, std::to_string(props.getInt(PN::KRB5_CCACHE_TYPE, 3))});
    keys.push_back({"kdc_timesync", Rule::VALUE, props.getBool(PN::KRB5_USE_KDC_TIMESYNC, false) ? "1" : "0"});
    keys.push_back({"default_ccache_name", Rule::DROP_OR_VALUE, ccacheName(ccacheDir)});
    keys.push_back({"allow_weak_crypto", Rule::VALUE, boolWord(props.getBool(PN::AGENTRIX_KRB5_ALLOW_WEAK_CRYPTO, true))});
    keys.push_back({"k5login_directory", Rule::DROP_OR_VALUE, props.get(PN::KRB5_CONF_K5LOGIN_DIRECTORY, "")});
    keys.push_back({"kcm_socket", Rule::DROP_OR_VALUE, kcmSocket.empty() ? "" : "\"" + kcmSocket + "\""});
    return keys;
}

// The rewritten line of a managed key; false when the line goes.
bool rewrite(const ManagedKey& key, const std::string& line, const std::string& value, const std::string& prefix,
             std::string& out)
{
    switch (key.rule) {
    case Rule::DEFAULT_REALM: {
        const std::string configured = Props().get(PN::AGENTRIX_KRB5_CONF_DOMAIN_REALM, "");
        if (!configured.empty()) {
            VEXO_LOG(krb5confLogger(), Logger::DEBUG,
                     "Adding value %s to domain_realm in [libdefaults] due to configuration file setting.",
                     configured.c_str());
            out = prefix + configured;
        } else {
            out = prefix + key.value;
        }
        return true;
    }
    case Rule::MERGED_A:
    case Rule::MERGED_B: {
        const bool strict = Props().getBool(key.rule == Rule::MERGED_A
                                                ? PN::AGENTRIX_KRB5_TKT_ENCRYPTION_TYPES_STRICT
                                                : PN::AGENTRIX_KRB5_PERMITTED_ENCRYPTION_TYPES_STRICT,
                                            false);
        out = prefix + (strict ? key.value : merged(value, *key.list));
        return true;
    }
    case Rule::KEEP_OR_VALUE:
        out = key.value.empty() ? line : prefix + key.value;
        return true;
    case Rule::DROP_OR_VALUE:
        if (key.value.empty()) {
            return false;
        }
        out = prefix + key.value;
        return true;
    case Rule::VALUE:
        break;
    }
    out = prefix + key.value;
    return true;
}

bool writtenWhenMissing(const ManagedKey& key)
{
    return key.rule == Rule::VALUE || key.rule == Rule::DEFAULT_REALM || key.rule == Rule::MERGED_A ||
           key.rule == Rule::MERGED_B || !key.value.empty();
}

}  // namespace

void updateLibDefaultsSection(const Krb5ConfData& data, std::istream& in, std::ostream& out, std::string& line,
                              bool& eof)
{
    const std::vector<ManagedKey> keys = managedKeys(data);
    std::vector<bool> seen(keys.size(), false);
    std::ostringstream kept;
    while (nextLine(in, line, eof)) {
        if (startsSection(line)) {
            break;
        }
        std::string keyword, value, prefix;
        if (isCommentOrBlank(line) || !getKeywordValue(line, keyword, value, prefix)) {
            kept << line << '\n';
            continue;
        }
        if (keyword == "use_tcp_only") {
            VEXO_LOG(krb5confLogger(), Logger::DEBUG, "Replacing deprecated 'use_tcp_only' with 'udp_preference_limit'");
            continue;
        }
        size_t i = 0;
        while (i < keys.size() && keyword != keys[i].name) {
            ++i;
        }
        if (i == keys.size()) {
            kept << line << '\n';
            continue;
        }
        seen[i] = true;
        std::string rewritten;
        if (rewrite(keys[i], line, value, prefix, rewritten)) {
            kept << rewritten << '\n';
        }
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        if (!seen[i] && writtenWhenMissing(keys[i])) {
            out << ' ' << keys[i].name << " = " << keys[i].value << '\n';
        }
    }
    out << kept.str();
}

}  // namespace vexo
