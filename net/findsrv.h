// Where an Active Directory service lives: the servers configured for the
// domain ("dns.dc.<domain>", "dns.gc.<domain>"), else the domain's SRV
// records from DNS without the hosts that "dns.block" lists. Channel
// "dns.findsrv".
#pragma once

#include <cstdint>
#include <list>
#include <string>

namespace vexo {

// One service location; lists of it are filled by appending.
struct SrvEntry {
    std::string host;   // lower-cased
    std::string extra;  // empty in every entry made here
    int32_t port = 0;
    // Unsigned as on the wire (RFC 2782), so a priority of 32768 or more
    // sorts after the smaller ones; 0 for configured servers.
    uint16_t priority = 0;
    uint16_t weight = 0;
};

using SrvEntryList = std::list<SrvEntry>;

// What a service name asks for: the type ("_gc" is the global catalog,
// everything else the domain controllers) and port from its start as given
// (case-sensitive), the domain from the lower-cased name after "._sites.",
// else after "._tcp." (else the whole lower-cased name).
struct SrvServiceName {
    bool globalCatalog = false;
    int port = 0;
    std::string domain;
};
SrvServiceName parseSrvServiceName(const std::string& name);

// The configuration key of the servers that replace DNS for the service:
// "dns.gc.<domain>" or "dns.dc.<domain>".
std::string srvOverrideKey(const SrvServiceName& service);

// Appends the servers of a service name ("_ldap._tcp.example.com",
// "_ldap._tcp.Site._sites.example.com") to entries. 0 when the
// configuration answered (even with no server resolved), 1 when DNS gave at
// least one entry that is not blocked, -1 otherwise.
// DNSUnavailableException passes through when no DNS server works.
int PropLookup(const std::string& name, SrvEntryList& entries);

// The DNS part alone (answer cache first); tag only goes into the log.
// 1 when records were appended, -1 otherwise.
int FindSrvFromDns(const std::string& name, SrvEntryList& entries, int tag);

}  // namespace vexo
