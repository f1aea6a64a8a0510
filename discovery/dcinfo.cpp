// Service-type names and texts, the DCInfo record, the joined domain.
#include "discovery/dcinfo.h"

#include "runtime/setting.h"
#include "runtime/string_util.h"

#include <array>
#include <string_view>

namespace vexo {

namespace {

struct ServiceNames {
    std::string_view name;     // settings values and logs
    std::string_view message;  // messages
};

// Indexed by ServiceType value, so the rows must keep the enum's order. The first column must stay
// upper-case, since convertServiceType compares it with upper-cased text.
constexpr std::array<ServiceNames, SERVICE_TYPE_COUNT> kServiceNames{{
    {"LDAP", "LDAP"},
    {"GC", "GC"},
    {"KDC", "KDC"},
    {"KPASSWD", "KPasswd"},
    {"SMB", "SMB"},
    {"NTP", "NTP"},
}};

// Guards the table index where a caller supplies the type; SERVICE_UNKNOWN (-1) fails it.
bool knownType(int type) noexcept
{
    return type >= 0 && type < SERVICE_TYPE_COUNT;
}

}  // namespace

// Spelled out because the atomic `up` deletes the implicit copy. A new field must be added here
// and in operator=, or copies silently lose it.
DCInfo::DCInfo(const DCInfo& other)
    : up(other.up.load()),
      name(other.name),
      address(other.address),
      pingTime(other.pingTime),
      domain(other.domain),
      pinged(other.pinged),
      flags(other.flags),
      blockedServices(other.blockedServices),
      forest(other.forest),
      nbDomain(other.nbDomain),
      nbHost(other.nbHost),
      site(other.site),
      clientSite(other.clientSite),
      ntVersion(other.ntVersion)
{
}

// Only `up` is copied atomically; the other fields are assigned one by one, so no other thread may
// use them in the target meanwhile.
DCInfo& DCInfo::operator=(const DCInfo& other)
{
    if (this != &other) {
        up.store(other.up.load());
        name = other.name;
        address = other.address;
        pingTime = other.pingTime;
        domain = other.domain;
        pinged = other.pinged;
        flags = other.flags;
        blockedServices = other.blockedServices;
        forest = other.forest;
        nbDomain = other.nbDomain;
        nbHost = other.nbHost;
        site = other.site;
        clientSite = other.clientSite;
        ntVersion = other.ntVersion;
    }
    return *this;
}

std::string ServiceTypeToString(int type)
{
    return knownType(type) ? std::string(kServiceNames[type].name) : std::string();
}

std::string serviceTypeName(int type)
{
    return knownType(type) ? std::string(kServiceNames[type].message) : std::string("Unknown");
}

// Each name brings its own leading space: bits 0x24 give " KDC NTP", and 0 gives an empty string.
std::string blockedServicesText(const DCInfo& info)
{
    std::string text;
    for (int type = 0; type < SERVICE_TYPE_COUNT; ++type) {
        if ((info.blockedServices & serviceBit(type)) != 0) {
            text += ' ';
            text += kServiceNames[type].message;
        }
    }
    return text;
}

void convertServiceType(std::string& text, int& type)
{
    if (!text.empty()) {
        // A type already set wins, and the text is not checked against it. With -1, "kpasswd" is
        // matched as "KPASSWD" and yields 3.
        if (type != SERVICE_UNKNOWN)
            return;
        const std::string upper = toUpper(text);
        for (int candidate = 0; candidate < SERVICE_TYPE_COUNT; ++candidate) {
            if (upper == kServiceNames[candidate].name) {
                type = candidate;
                return;
            }
        }
        return;
    }
    if (knownType(type))
        text = kServiceNames[type].name;
}

std::string joinedDomain()
{
    // Lower-case like DCInfo::domain, so the two can be compared directly.
    return toLower(loadSettingOrDefault("domain", ""));
}

}  // namespace vexo
