// The hosts-file step of the integrated lookup. The file is read afresh on
// every call, so an edit takes effect at once. Every lookup pays this scan
// before any cached answer is looked at, so each line is looked at where it
// lies in the file's text: nothing is copied or allocated per line, and
// letter case is folded while comparing.
#include "net/dnswrap_integrated.h"

#include "runtime/config_file.h"
#include "runtime/log.h"
#include "runtime/string_util.h"
#include "runtime/unique_fd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

namespace vexo {

namespace {

constexpr const char* HOSTS_PATH = "/etc/hosts";
constexpr size_t CHUNK = 64 * 1024;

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

// Feeds the file's lines to the matcher until one matches or the file ends,
// reading it in pieces into one buffer: a look-up that matches early reads
// little, and no buffer the size of the file is made on every call. A read
// error ends the file like its end does; false when the file turns out to
// be larger than any configuration file may be.
bool scanLines(int fd, HostsMatcher& matcher)
{
    size_t total = 0;
    // Not zero-filled: only the bytes read are ever looked at.
    size_t size = CHUNK;
    std::unique_ptr<char[]> buf = std::make_unique_for_overwrite<char[]>(size);
    size_t have = 0;
    for (;;) {
        ssize_t got;
        do {
            got = ::read(fd, buf.get() + have, size - have);
        } while (got < 0 && errno == EINTR);
        const bool atEnd = got <= 0;
        if (!atEnd) {
            have += static_cast<size_t>(got);
            total += static_cast<size_t>(got);
            if (total > MAX_CONFIG_FILE_SIZE) {
                return false;
            }
        }
        const char* const data = buf.get();
        size_t start = 0;
        while (const void* nl = std::memchr(data + start, '\n', have - start)) {
            const size_t end = static_cast<size_t>(static_cast<const char*>(nl) - data);
            if (matcher.line(std::string_view(data + start, end - start))) {
                return true;
            }
            start = end + 1;
        }
        if (atEnd) {
            if (start < have) {
                matcher.line(std::string_view(data + start, have - start));
            }
            return true;
        }
        // Keep the unfinished line at the front; a line longer than the
        // buffer doubles it.
        have -= start;
        if (have == size) {
            std::unique_ptr<char[]> bigger = std::make_unique_for_overwrite<char[]>(size * 2);
            std::memcpy(bigger.get(), data, have);
            buf = std::move(bigger);
            size *= 2;
        } else {
            std::memmove(buf.get(), data + start, have);
        }
    }
}

// The matcher's answer, with the trace line of either outcome.
HostentPtr foundOrNot(const LoggerPtr& logger, const HostsMatcher& matcher)
{
    if (matcher.result()) {
        VEXO_LOG(logger, Logger::TRACE, "EtcHostsLookup: found %s", matcher.matchedLine().c_str());
        return matcher.result();
    }
    VEXO_LOG(logger, Logger::TRACE, "EtcHostsLookup: not found");
    return nullptr;
}

}  // namespace

HostentPtr EtcHostsLookup(const std::string& key, bool byAddress)
{
    LoggerPtr logger = getLogger("dns.resolver");
    VEXO_LOG(logger, Logger::TRACE, "EtcHostsLookup: looking up %s(%s) from /etc/hosts", key.c_str(),
             byAddress ? "address" : "hostname");
    // Read as every configuration file is: never blocking, a regular file
    // only, up to the common size limit.
    UniqueFd file(::open(HOSTS_PATH, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<unsigned long long>(st.st_size) > MAX_CONFIG_FILE_SIZE) {
        VEXO_LOG(logger, Logger::WARN, "cannot open /etc/hosts");
        return nullptr;
    }
    const std::string wanted = toLower(key);  // the matcher keeps a view of it
    HostsMatcher matcher(wanted, byAddress);
    if (!scanLines(file.get(), matcher)) {
        VEXO_LOG(logger, Logger::WARN, "cannot open /etc/hosts");
        return nullptr;
    }
    return foundOrNot(logger, matcher);
}

HostentPtr hostsEntryIn(std::string_view text, const std::string& key, bool byAddress)
{
    const std::string wanted = toLower(key);  // the matcher keeps a view of it
    HostsMatcher matcher(wanted, byAddress);
    scanLines(text, matcher);
    return foundOrNot(getLogger("dns.resolver"), matcher);
}

}  // namespace vexo
