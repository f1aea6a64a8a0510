// What the network state knows of one domain controller (DCInfo), the
// numbering and names of the services a controller offers (ServiceType), and
// the joined domain. Shared by the controller probes, the directory bindings
// and the network state.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

namespace vexo {

// A service type is a plain integer; -1 is "not known yet" while a name is
// parsed. Each type owns bit (1 << type) of DCInfo::blockedServices.
enum ServiceType : int32_t {
    SERVICE_UNKNOWN = -1,
    SERVICE_LDAP = 0,
    SERVICE_GC = 1,
    SERVICE_KDC = 2,
    SERVICE_KPASSWD = 3,
    SERVICE_SMB = 4,
    SERVICE_NTP = 5,
};
inline constexpr int SERVICE_TYPE_COUNT = 6;

// The blocked-services bit of a type; 0 for a type outside 0..5.
constexpr uint32_t serviceBit(int type) noexcept
{
    return type >= 0 && type < SERVICE_TYPE_COUNT ? (1u << type) : 0u;
}

// One domain controller as its last probe found it. Records are shared and
// replaced as a whole by a new probe; the one change made in place is the
// clearing of `up` by another thread, hence the atomic.
struct DCInfo {
    // Flags word of the controller's NetLogon reply: the bits this system tests.
    static constexpr uint32_t FLAG_GC = 0x4;
    static constexpr uint32_t FLAG_LDAP = 0x8;
    static constexpr uint32_t FLAG_KDC = 0x20;
    static constexpr uint32_t FLAG_TIMESERV = 0x40;
    static constexpr uint32_t FLAG_CLOSEST = 0x80;
    static constexpr uint32_t FLAG_WRITABLE = 0x100;

    std::atomic<bool> up{false};     // answered its last probe
    std::string name;                // host name as asked for; the map key
    std::string address;             // IP address text it answered at
    double pingTime = 0.0;           // seconds the LDAP ping took
    std::string domain;              // DNS domain from the reply, lower-case
    time_t pinged = 0;               // when the record was made
    uint32_t flags = 0;              // controller flags (FLAG_*)
    uint32_t blockedServices = 0;    // serviceBit() of each unreachable service
    std::string forest;              // DNS forest name, lower-case
    std::string nbDomain;            // NetBIOS domain name
    std::string nbHost;              // NetBIOS computer name
    std::string site;                // the controller's site
    std::string clientSite;          // this host's site as the controller saw it
    uint32_t ntVersion = 0;          // NtVersion word of the reply

    DCInfo() = default;
    DCInfo(const DCInfo& other);
    DCInfo& operator=(const DCInfo& other);
};

using DCInfoPtr = std::shared_ptr<DCInfo>;

// "LDAP", "GC", "KDC", "KPASSWD", "SMB", "NTP"; empty outside 0..5.
std::string ServiceTypeToString(int type);
// "LDAP", "GC", "KDC", "KPasswd", "SMB", "NTP"; "Unknown" outside 0..5.
std::string serviceTypeName(int type);
// " LDAP", " GC", ... for each set bit of blockedServices, in type order.
std::string blockedServicesText(const DCInfo& info);
// Text to type when text is set and type is -1 (case ignored; no match keeps
// -1); type to text when text is empty and type is 0..5. Otherwise nothing.
void convertServiceType(std::string& text, int& type);
// The settings value "domain", lower-cased; empty when missing or unreadable.
std::string joinedDomain();

}  // namespace vexo
