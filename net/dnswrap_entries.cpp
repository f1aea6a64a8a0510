#include "net/dnswrap_entries.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <cctype>
#include <list>
#include <set>

#include "net/dnswrap_config.h"
#include "runtime/properties.h"

namespace vexo {

namespace {

// Only printable bytes without blanks: inet_aton stops at a blank and
// accepts whatever follows it.
bool plainWord(const std::string& text)
{
    if (text.empty())
        return false;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F)
            return false;
    }
    return true;
}

bool scopeName(const std::string& text)
{
    if (text.empty() || text.size() >= IF_NAMESIZE)
        return false;
    for (const char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
            return false;
    }
    return true;
}

// The address as bytes with its family in front (and the scope after an
// IPv6 one): equal keys name the same server. Empty when text is no address.
std::string addressKey(const std::string& text)
{
    if (!plainWord(text))
        return std::string();
    in_addr v4 {};
    if (::inet_aton(text.c_str(), &v4) != 0)
        return std::string("4") + std::string(reinterpret_cast<const char*>(&v4), sizeof v4);
    const std::string::size_type percent = text.find('%');
    const std::string address = text.substr(0, percent);
    std::string scope;
    if (percent != std::string::npos) {
        scope = text.substr(percent + 1);
        if (!scopeName(scope))
            return std::string();
    }
    in6_addr v6 {};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) != 1)
        return std::string();
    return std::string("6") + std::string(reinterpret_cast<const char*>(&v6), sizeof v6) + "%" + scope;
}

}  // namespace

bool isDnsServerAddress(const std::string& text)
{
    return !addressKey(text).empty();
}

DnsServerEntries screenDnsServerEntries(const std::vector<std::string>& texts)
{
    DnsServerEntries entries;
    std::set<std::string> seen;
    for (const std::string& text : texts) {
        const std::string key = addressKey(text);
        if (key.empty()) {
            entries.ignored.push_back(IgnoredDnsServerEntry{text, insideQuotes(text)});
            continue;
        }
        if (!seen.insert(key).second)
            continue;
        if (entries.servers.size() < MAX_DNS_SERVERS)
            entries.servers.push_back(text);
        else
            ++entries.leftOut;
    }
    return entries;
}

DnsServerEntries configuredDnsServers()
{
    std::vector<std::string> texts = *Props().getValueList("dns.servers", "");
    if (texts.empty()) {
        GenericDNSConfig config;
        const std::list<std::string> configured = config.getNameServers();
        texts.assign(configured.begin(), configured.end());
    }
    return screenDnsServerEntries(texts);
}

std::string ignoredDnsServerText(const IgnoredDnsServerEntry& entry)
{
    return "Ignored DNS server entry: " + entry.text + (entry.openQuote ? " (unterminated quote)" : "");
}

std::string leftOutDnsServersText(const DnsServerEntries& entries)
{
    if (entries.leftOut == 0)
        return std::string();
    return "Ignored " + std::to_string(entries.leftOut) + " further DNS server" + (entries.leftOut == 1 ? "" : "s") +
           ": at most " + std::to_string(MAX_DNS_SERVERS) + " are used";
}

}  // namespace vexo
