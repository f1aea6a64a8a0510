// A host's computer zone: a small zone of its own in the computers
// container of the zone it joined, linked to the computer by a parentLink
// in its packed list and holding the four containers every zone has.
#include <string>

#include "adobject/entry_value.h"
#include "cache/adcachebind.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/ulkexcept.h"
#include "schema/kivschema.h"
#include "schema/kivschema_names.h"
#include "schema/schema_loggers.h"
#include "wire/dn.h"

#include <ldap.h>

namespace vexo {

namespace {

using schema::kivLogger;

constexpr std::size_t EXISTING_DN_LIMIT = 511;
constexpr const char* ZONE_CONTAINERS[] = {"Groups", "Users", "LocalGroups", "LocalUsers"};
constexpr const char* PARENT_LINK_PAIR = "parentLink:";
constexpr const char* ZONE_PACKED = "description";

// Whether the zone exists is the directory's answer: neither a cached copy
// nor a negative entry left by an earlier look may decide it.
ADObject readCurrent(Binding& binding, const std::string& dn)
{
    if (auto* cached = dynamic_cast<ADCacheBinding*>(&binding))
        return cached->fetch(dn, getZoneObjectAttrs(), "(objectclass=*)", CacheOps(0), false);
    return binding.fetch(dn, getZoneObjectAttrs(), "(objectclass=*)", false);
}

}  // namespace

ADObject KIVSchema::makeComputerZone(ADObject& computer, ADObject& parentZone, Binding& bind, bool replace)
{
    const LoggerPtr logger = kivLogger();
    const std::string host = entryValue(computer, "dNSHostName");
    // Without a host name every such computer would share one zone.
    if (host.empty()) {
        throw BadDataException(__FILE__, __LINE__, "Computer " + entryValue(computer, "_dn") + " has no dNSHostName",
                               0);
    }
    const std::string dn = "CN=" + escapeRDNValue(host) + ":zone," + containerName("Computer", nullptr, std::string());
    Binding* chosen = getExtensionBinding(&bind);
    Binding& writer = chosen != nullptr ? *chosen : bind;

    try {
        ADObject existing = readCurrent(writer, dn);
        if (existing && !isEmptyObject(existing)) {
            if (!replace) {
                throw AlreadyException(__FILE__, __LINE__, entryValue(existing, "_dn").substr(0, EXISTING_DN_LIMIT),
                                       5);
            }
            VEXO_LOG(logger, Logger::DEBUG, "Remove existing computer zone %s", entryValue(existing, "_dn").c_str());
            writer.remove(existing, true);
        }
    } catch (const LDAPException& failure) {
        if (failure.rc() != LDAP_NO_SUCH_OBJECT)
            throw;
    }

    VEXO_LOG(logger, Logger::DEBUG, "Create computer zone: %s", dn.c_str());
    ADObject zone(dn);
    zone["objectClass"] = "Container";
    zone["displayName"] = COMPUTER_ZONE_VERSION_1;
    ADValues description;
    if (parentZone && parentZone.attributeExists(ZONE_PACKED, true)) {
        for (const std::string& value : parentZone[ZONE_PACKED].m_values) {
            if (value.find(PARENT_LINK_PAIR) == std::string::npos)
                description.push_back(value);
        }
    }
    description.push_back(PARENT_LINK_PAIR + computer.getSID().toString());
    zone[ZONE_PACKED] = description;
    writer.add(zone);

    for (const char* name : ZONE_CONTAINERS) {
        ADObject container(std::string("cn=") + name + "," + dn);
        container["objectClass"] = "Container";
        writer.add(container);
    }
    return zone;
}

}  // namespace vexo
