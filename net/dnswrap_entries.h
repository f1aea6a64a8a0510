// The DNS server list as configured ("dns.servers", else the "nameserver"
// lines of resolv.conf), screened before anything is asked: an entry that is
// no IPv4 or IPv6 address is left out and named, and an address given twice
// is kept once, so a broken or hostile list cannot make a run probe the same
// dead server again and again or take words for servers. Distinct servers
// are kept up to MAX_DNS_SERVERS, in the list's order; a list of thousands
// of silent servers would otherwise cost seconds for each of them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vexo {

// glibc's resolver asks only the first 3 servers; a list longer than that is
// written for a resolver that reads more, and a few more servers still show
// in the checks. Each silent server costs a probing run about 20 seconds, so
// the bound also bounds a run over a list of dead servers.
constexpr std::size_t MAX_DNS_SERVERS = 8;

struct IgnoredDnsServerEntry {
    std::string text;        // as configured
    bool openQuote = false;  // a quote in it is never closed
};

struct DnsServerEntries {
    std::vector<std::string> servers;  // address texts as configured, each address once, first place kept
    std::vector<IgnoredDnsServerEntry> ignored;  // in list order
    std::size_t leftOut = 0;  // distinct servers beyond MAX_DNS_SERVERS, not kept
};

// True for an IPv4 address in one of the forms inet_aton reads ("10.0.0.1",
// "127.1") or an IPv6 address, with an interface after "%" (a scope) allowed;
// nothing else, blanks and control bytes included.
bool isDnsServerAddress(const std::string& text);

// Splits texts into servers and ignored entries (see the structures above).
// Two texts are the same server when they name the same address.
DnsServerEntries screenDnsServerEntries(const std::vector<std::string>& texts);

// "dns.servers" of the configuration, else the "nameserver" lines of
// "/etc/resolv.conf", screened.
DnsServerEntries configuredDnsServers();

// "Ignored DNS server entry: %s" for one entry, with " (unterminated quote)"
// after an entry whose quote is left open.
std::string ignoredDnsServerText(const IgnoredDnsServerEntry& entry);

// "Ignored %zu further DNS servers: at most %zu are used" for the servers
// left out; empty when none was.
std::string leftOutDnsServersText(const DnsServerEntries& entries);

}  // namespace vexo
