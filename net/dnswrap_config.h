// Where the DNS servers and the search domains come from when the
// configuration does not name them: the "nameserver", "domain" and "search"
// lines of "/etc/resolv.conf". The platform resolver is never asked.
#pragma once

#include <list>
#include <string>

// A source of name-server addresses. Nothing deletes a source through this
// base, so its destructor is protected and not virtual.
class DNSConfig {
public:
    // The server address texts in the source's order.
    virtual std::list<std::string> getNameServers() = 0;

protected:
    DNSConfig() = default;
    DNSConfig(const DNSConfig&) = default;
    DNSConfig& operator=(const DNSConfig&) = default;
    ~DNSConfig() = default;
};

// The "nameserver" lines of "/etc/resolv.conf", read afresh on every call.
class GenericDNSConfig : public DNSConfig {
public:
    GenericDNSConfig() = default;
    virtual ~GenericDNSConfig() {}

    // The first word after "nameserver" (any case) of every line that
    // begins with it, the line stripped of blanks, tabs and line ends; no
    // word gives an empty text. File order, duplicates kept (the list is
    // screened by configuredDnsServers, net/dnswrap_entries.h). A missing or
    // unreadable file (a FIFO, a device, one beyond MAX_CONFIG_FILE_SIZE)
    // gives the empty list.
    std::list<std::string> getNameServers() override;
};

namespace vexo {

// The file the two readers above look at.
constexpr const char* RESOLV_CONF_PATH = "/etc/resolv.conf";

// Fills domain and search from the "domain" and "search" lines of
// "/etc/resolv.conf" (keywords in any case; the stripped rest, all search
// domains as one text). A later line overwrites an earlier one. A missing
// file leaves both untouched.
void readResolvDomainSearch(std::string& domain, std::string& search);

// The parsers behind the two readers above, over the file's text.
std::list<std::string> resolvNameServers(const std::string& text);
void resolvDomainSearch(const std::string& text, std::string& domain, std::string& search);

}  // namespace vexo
