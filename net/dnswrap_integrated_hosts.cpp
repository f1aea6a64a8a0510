// The hosts-file step of the integrated lookup. The file is read afresh on
// every call, so an edit takes effect at once. Every lookup pays this scan
// before any cached answer is looked at, so each line is looked at where it
// lies in the file's text: nothing is copied or allocated per line, and
// letter case is folded while comparing.
#include "net/dnswrap_integrated.h"

#include "runtime/config_file.h"
#include "runtime/log.h"
#include "runtime/string_util.h"

#include <arpa/inet.h>

#include <cstring>
#include <string_view>

namespace vexo {

namespace {

constexpr const char* HOSTS_PATH = "/etc/hosts";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

char foldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `wanted` is already lower-case.
bool equalsFolded(std::string_view field, std::string_view wanted)
{
    if (field.size() != wanted.size()) {
        return false;
    }
    for (size_t i = 0; i < field.size(); ++i) {
        if (foldCase(field[i]) != wanted[i]) {
            return false;
        }
    }
    return true;
}

bool isIpv4Text(std::string_view text)
{
    // inet_aton wants a terminated text; addresses are short.
    char buf[64];
    struct in_addr unused;
    if (text.size() < sizeof(buf)) {
        std::memcpy(buf, text.data(), text.size());
        buf[text.size()] = '\0';
        return inet_aton(buf, &unused) != 0;
    }
    return inet_aton(std::string(text).c_str(), &unused) != 0;
}

// Walks the blank- or tab-separated fields of one line, empty ones dropped.
class Fields {
public:
    explicit Fields(std::string_view line) : m_rest(line) {}

    // False when the line has no more fields.
    bool next(std::string_view& field)
    {
        size_t start = 0;
        while (start < m_rest.size() && isBlank(m_rest[start])) {
            ++start;
        }
        if (start == m_rest.size()) {
            return false;
        }
        size_t end = start;
        while (end < m_rest.size() && !isBlank(m_rest[end])) {
            ++end;
        }
        field = m_rest.substr(start, end - start);
        m_rest.remove_prefix(end);
        return true;
    }

private:
    std::string_view m_rest;
};

// Looks at the lines one by one; the first matching line makes the result.
class HostsMatcher {
public:
    HostsMatcher(std::string_view wanted, bool byAddress) : m_wanted(wanted), m_byAddress(byAddress) {}

    // The line without its newline; true when it matched (see result()).
    bool line(std::string_view text)
    {
        const size_t hash = text.find('#');
        if (hash != std::string_view::npos) {
            text = text.substr(0, hash);
        }
        Fields fields(text);
        std::string_view address;
        std::string_view name;
        if (!fields.next(address) || !fields.next(name)) {
            return false;
        }
        if (m_byAddress) {
            if (address != m_wanted) {
                return false;
            }
        } else {
            bool named = equalsFolded(name, m_wanted);
            std::string_view alias;
            Fields aliases = fields;
            while (!named && aliases.next(alias)) {
                named = equalsFolded(alias, m_wanted);
            }
            // A line of another family would turn into the all-ones address
            // when packed; the next line may still hold an IPv4 address.
            if (!named || !isIpv4Text(address)) {
                return false;
            }
        }
        m_result = std::make_shared<Hostent>();
        m_result->name.assign(name);
        std::string_view alias;
        while (fields.next(alias)) {
            m_result->aliases.emplace_back(alias);
        }
        m_result->addresses.emplace_back(address);
        m_line.assign(text);
        return true;
    }

    const HostentPtr& result() const { return m_result; }
    // The matching line after the comment cut.
    const std::string& matchedLine() const { return m_line; }

private:
    std::string_view m_wanted;
    bool m_byAddress;
    HostentPtr m_result;
    std::string m_line;
};

// Feeds the text's lines to the matcher until one matches or the text ends.
void scanLines(std::string_view text, HostsMatcher& matcher)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        if (matcher.line(text.substr(start, end - start)))
            return;
        start = end + 1;
    }
}

}  // namespace

HostentPtr EtcHostsLookup(const std::string& key, bool byAddress)
{
    LoggerPtr logger = getLogger("dns.resolver");
    VEXO_LOG(logger, Logger::TRACE, "EtcHostsLookup: looking up %s(%s) from /etc/hosts", key.c_str(),
             byAddress ? "address" : "hostname");
    const ConfigFileText hosts = readConfigFile(HOSTS_PATH);
    if (!hosts.ok()) {
        VEXO_LOG(logger, Logger::WARN, "cannot open /etc/hosts");
        return nullptr;
    }
    return hostsEntryIn(hosts.content, key, byAddress);
}

HostentPtr hostsEntryIn(std::string_view text, const std::string& key, bool byAddress)
{
    LoggerPtr logger = getLogger("dns.resolver");
    const std::string wanted = toLower(key);
    HostsMatcher matcher(wanted, byAddress);
    scanLines(text, matcher);
    if (matcher.result()) {
        VEXO_LOG(logger, Logger::TRACE, "EtcHostsLookup: found %s", matcher.matchedLine().c_str());
        return matcher.result();
    }
    VEXO_LOG(logger, Logger::TRACE, "EtcHostsLookup: not found");
    return nullptr;
}

}  // namespace vexo
