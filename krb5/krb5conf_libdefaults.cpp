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
#include "runtime/string_util.h"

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

// The new value of a managed key's existing line; false when the line goes.
bool rewrittenValue(const ManagedKey& key, const std::string& value, std::string& out)
{
    switch (key.rule) {
    case Rule::DEFAULT_REALM: {
        const std::string configured = Props().get(PN::AGENTRIX_KRB5_CONF_DOMAIN_REALM, "");
        if (!configured.empty()) {
            VEXO_LOG(krb5confLogger(), Logger::DEBUG,
                     "Adding value %s to domain_realm in [libdefaults] due to configuration file setting.",
                     configured.c_str());
            out = configured;
        } else {
            out = key.value;
        }
        return true;
    }
    case Rule::MERGED_A:
    case Rule::MERGED_B: {
        const bool strict = Props().getBool(key.rule == Rule::MERGED_A
                                                ? PN::AGENTRIX_KRB5_TKT_ENCRYPTION_TYPES_STRICT
                                                : PN::AGENTRIX_KRB5_PERMITTED_ENCRYPTION_TYPES_STRICT,
                                            false);
        out = strict ? key.value : merged(value, *key.list);
        return true;
    }
    case Rule::KEEP_OR_VALUE:
        out = key.value.empty() ? value : key.value;
        return true;
    case Rule::DROP_OR_VALUE:
        out = key.value;
        return !key.value.empty();
    case Rule::VALUE:
        break;
    }
    out = key.value;
    return true;
}

bool hasText(const std::string& value)
{
    return value.find_first_not_of(" \t") != std::string::npos;
}

// The rewritten line of a managed key; false when the line goes. A
// relation with nothing after "=" makes the profile library take the next
// line as its value: an empty new value keeps the file's own line, or
// drops it when that is empty too.
bool rewrite(const ManagedKey& key, const std::string& line, const std::string& value, const std::string& prefix,
             std::string& out)
{
    std::string newValue;
    if (!rewrittenValue(key, value, newValue)) {
        return false;
    }
    if (hasText(newValue)) {
        out = key.rule == Rule::KEEP_OR_VALUE && key.value.empty() ? line : prefix + newValue;
        return true;
    }
    if (hasText(value)) {
        out = line;
        return true;
    }
    return false;
}

bool writtenWhenMissing(const ManagedKey& key)
{
    return hasText(key.value);
}

}  // namespace

namespace {

// Reads a subsection through its own closing line into block (header and,
// when given, the "{" line that opened it already in). A subsection the
// input leaves open is closed, so that what follows it stays outside.
void readSubsection(std::istream& in, std::string& line, bool& eof, krb5conf::BlockDepth& depth, std::string& block)
{
    while (nextLine(in, line, eof)) {
        block += line + '\n';
        if (depth.closes(line)) {
            return;
        }
    }
    block += depth.closers();
}

}  // namespace

void updateLibDefaultsSection(const Krb5ConfData& data, std::istream& in, std::ostream& out, std::string& line,
                              bool& eof)
{
    const std::vector<ManagedKey> keys = managedKeys(data);
    std::vector<bool> seen(keys.size(), false);
    const auto managedIndex = [&](const std::string& keyword) {
        size_t i = 0;
        while (i < keys.size() && keyword != keys[i].name) {
            ++i;
        }
        return i;
    };
    std::ostringstream kept;
    // A line read ahead after a relation with nothing after "=".
    std::string pending;
    bool havePending = false;
    const auto next = [&] {
        if (!havePending) {
            return nextLine(in, line, eof);
        }
        line = pending;
        havePending = false;
        return true;
    };
    while (next()) {
        if (startsSection(line)) {
            break;
        }
        const krb5conf::BraceKind kind = krb5conf::braceKind(line);
        if (kind == krb5conf::BraceKind::OPENS || kind == krb5conf::BraceKind::EMPTY_RELATION) {
            // A subsection ("name = {", or "name =" with "{" on the next
            // line), or a relation left without a value.
            const std::string header = line;
            krb5conf::BlockDepth depth(header);
            std::string block = header + '\n';
            bool isBlock = kind == krb5conf::BraceKind::OPENS;
            if (!isBlock && nextLine(in, line, eof)) {
                if (krb5conf::startsWithOpenBrace(line)) {
                    isBlock = true;
                    block += line + '\n';
                    (void)depth.closes(line);
                } else {
                    pending = line;
                    havePending = true;
                }
            }
            if (isBlock) {
                readSubsection(in, line, eof, depth, block);
            }
            // A managed key is written by its own rule instead; an empty
            // relation that ends the input would swallow what follows it.
            const bool managed = managedIndex(toLower(krb5conf::lineKeyword(header))) < keys.size();
            if (!managed && (isBlock || havePending)) {
                kept << block;
            }
            if (eof && !havePending) {
                break;
            }
            continue;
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
        const size_t i = managedIndex(keyword);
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
