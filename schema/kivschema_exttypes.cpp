// Extension types: what kind of zone data an object is (by its category,
// else by the marker word of its displayName), the attribute table of each
// type, the markers and names of new extension objects, the zone flags,
// and the parent-link filters of extension-object searches.
//
// Two numberings meet here: DSObjectType (host 11, ether 12, netmask 20)
// and the extension types (host 10, ether 13, netmask 15). Every mapping
// between them goes through the tables below, never arithmetic.
#include <cstdio>
#include <iterator>

#include "adobject/entry_value.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "schema/kivschema.h"
#include "schema/kivschema_names.h"
#include "schema/schema_loggers.h"
#include "wire/dn.h"
#include "wire/guid.h"

namespace vexo {

namespace {

using schema::kivLogger;

struct CategoryType {
    const char* category;
    int type;
};

// In the order they are compared.
constexpr CategoryType CATEGORY_TYPES[] = {
    {"Person", 1},         {"Group", 4},           {"Computer", 2},          {"LocalUser", 5},
    {"LocalGroup", 6},     {"NisNetgroup", 7},     {"IpProtocol", 8},        {"ipHost", 10},
    {"ieee802Device", 13}, {"oncRpc", 9},          {"ipNetwork", 14},        {"nisMailAlias", 11},
    {"ipService", 12},     {"SolarisAuditUser", 23}, {"SolarisProfAttr", 20}, {"SolarisExecAttr", 22},
    {"SolarisAuthAttr", 19}, {"SolarisUserAttr", 21}, {"BootableDevice", 17}, {"IpNetmask", 15},
    {"automount", 24},     {"automountMap", 25},   {"sunPrinter", 18},       {"SolarisProject", 16},
};

// Zone objects by their exact displayName.
constexpr CategoryType ZONE_MARKER_TYPES[] = {
    {"$VexoComputerZoneVersion1", 35}, {"$VexoZoneVersion2", 28}, {"$VexoZoneVersion3", 30},
    {"$VexoZoneVersion4", 31},         {"$VexoZoneVersion5", 32}, {"$VexoZoneVersion6", 33},
    {"$VexoZoneVersion7", 34},         {"$VexoZoneVersion9", 36},
};

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

int typeOf(const std::string& category, const std::string& displayName)
{
    for (const CategoryType& row : CATEGORY_TYPES) {
        if (category == row.category)
            return row.type;
    }
    if (startsWith(displayName, MARKER_USER))
        return 1;
    if (startsWith(displayName, MARKER_GROUP))
        return 4;
    if (startsWith(displayName, MARKER_COMPUTER))
        return 2;
    for (const CategoryType& row : ZONE_MARKER_TYPES) {
        if (displayName == row.category)
            return row.type;
    }
    return 0;
}

std::string formatted(const char* format, int value, const std::string& a = {}, const std::string& b = {})
{
    char text[512];
    std::snprintf(text, sizeof text, format, value, a.c_str(), b.c_str());
    return text;
}

}  // namespace

int KIVSchema::getExtType(ADObject& object)
{
    const int type = typeOf(object.getCategory(), entryValue(object, "displayName"));
    const LoggerPtr logger = kivLogger();
    if (logger && logger->isLevelEnabled(Logger::DEBUG))
        logger->log(Logger::DEBUG, __FILE__, __LINE__, __func__, "get ext type %d for %s", type,
                    static_cast<std::string>(object["_dn"]).c_str());
    return type;
}

const ExtAttrMap& KIVSchema::getExtAttrMap(ADObject object, int type)
{
    int chosen = object ? getIntAttr(object, "_ExtensionsFilter", 0) : 0;
    if (chosen == 0)
        chosen = type;
    if (chosen == 0)
        chosen = getExtType(object);
    if (chosen > 25)
        return m_zoneAttributes;
    switch (chosen) {
    case 1: return m_userAttributes;
    case 2: return m_computerAttributes;
    case 4: return m_groupAttributes;
    case 5: return m_localUserAttributes;
    case 6: return m_localGroupAttributes;
    case 7: return m_netgroupAttributes;
    case 8: return m_protocolAttributes;
    case 9: return m_rpcAttributes;
    case 10: return m_hostAttributes;
    case 11: return m_aliasAttributes;
    case 12: return m_serviceAttributes;
    case 13: return m_etherAttributes;
    case 14: return m_networkAttributes;
    case 15: return m_netmaskAttributes;
    case 16: return m_projectAttributes;
    case 17: return m_bootparamsAttributes;
    case 18: return m_printerAttributes;
    case 19: return m_authAttrAttributes;
    case 20: return m_profAttrAttributes;
    case 21: return m_userAttrAttributes;
    case 22: return m_execAttrAttributes;
    case 23: return m_auUserAttributes;
    case 24: return m_automountAttributes;
    case 25: return m_automountMapAttributes;
    default: break;
    }
    throw BadDataException(__FILE__, __LINE__,
                           "Bad extension type for extension attribute map: " + object.getCategory(), 0);
}

std::string KIVSchema::extTypeToCommonName(ADObject& target, ADObject& extension)
{
    const int type = getIntAttr(target, "_ExtensionsFilter", 0);
    const char* source = nullptr;
    if (type == 1 || type == 4)
        source = "_UnixName";
    else if (type == 2)
        source = "dNSHostName";
    else
        throw BadDataException(__FILE__, __LINE__, formatted("Cannot map extension type to common name: 0x%x", type),
                               0);
    ADAttribute& from = target[source];
    const std::string name = static_cast<std::string>(from);
    extension["cn"].add(name, from.m_dirty, false);
    return name;
}

std::string KIVSchema::getExtIdName(const std::string& category)
{
    if (category == "Person" || category == "Computer")
        return KW_UID;
    if (category == "Group")
        return KW_GID;
    throw BadDataException(__FILE__, __LINE__, "Bad category for extension object ID name: " + category, 0);
}

std::string KIVSchema::getZoneDisplayName(const std::string& category)
{
    const char* prefix = nullptr;
    if (category == "Person" || category == "user")
        prefix = MARKER_USER;
    else if (category == "Computer")
        prefix = MARKER_COMPUTER;
    else if (category == "Group")
        prefix = MARKER_GROUP;
    else if (category == "LocalUser")
        prefix = MARKER_LOCAL_USER;
    else if (category == "LocalGroup")
        prefix = MARKER_LOCAL_GROUP;
    else
        throw BadDataException(__FILE__, __LINE__, "Bad category for zone display name: " + category, 0);
    return std::string(prefix) + "*";
}

std::string KIVSchema::checkExtensionFilter(ADObject& target, int version)
{
    const int type = getIntAttr(target, "_ExtensionsFilter", 0);
    const std::string number = std::to_string(version);
    switch (type) {
    case 2: return version != 0 ? MARKER_COMPUTER + number : m_computerMarker;
    case 1: return version != 0 ? MARKER_USER + number : m_userMarker;
    case 4: return version != 0 ? MARKER_GROUP + number : m_groupMarker;
    default: break;
    }
    throw BadDataException(__FILE__, __LINE__,
                           formatted("Bad extension filter (0x%x) for dn:%s category:%s", type,
                                     static_cast<std::string>(target["_dn"]), target.getCategory()),
                           0);
}

bool extObjNotMatchedOrUnknown(ADObject& extension, int type)
{
    const int applied = getIntAttr(extension, "_ExtensionsApplied", 0);
    const bool dropped = applied == 0 || applied != type;
    const LoggerPtr logger = kivLogger();
    if (dropped && logger && logger->isLevelEnabled(Logger::DEBUG)) {
        checkNullObject(extension);
        logger->log(Logger::DEBUG, __FILE__, __LINE__, __func__, "Ext Obj (GUID:%s, DN:%s) does not match %d or unknown.",
                    guidToHex(extension.getGuid().bytes()).c_str(),
                    static_cast<std::string>(extension["_dn"]).c_str(), type);
    }
    return dropped;
}

void KIVSchema::markExtensionApplied(ADObject& object)
{
    if (isEmptyObject(object))
        return;
    if (getIntAttr(object, "_ExtensionsApplied", 0) == 0)
        object["_ExtensionsApplied"] = getExtType(object);
}

bool KIVSchema::updateLastExtended(ADObject& target, ADObject& extension)
{
    checkNullObject(extension);
    const std::string id = guidToHex(extension.getGuid().bytes());
    const std::string last = entryValue(target, "_ObjectExtendedLast");
    const int type = getExtType(extension);
    if (type == 1 || type == 4)
        return id == last;
    return true;
}

void KIVSchema::setZoneFlags(uint32_t flags) { m_zoneFlags |= flags; }

bool KIVSchema::hasZoneFlag(DSObjectType type) { return (m_zoneFlags & zoneFlagMask(type)) != 0; }

std::string makeParentLinkFilter(const std::string& fallback, ADObject& object, bool wrap)
{
    std::string filter = "(keywords=parentLink:";
    if (isEmptyObject(object))
        return filter + fallback + ")";
    filter += object.getSID().toString() + ")";
    if (object.attributeExists("sIDHistory", false)) {
        for (const std::string& value : object["sIDHistory"].m_values)
            filter += "(keywords=parentLink:" + SID(value).toString() + ")";
        if (wrap)
            filter = "(|" + filter + ")";
    }
    return filter;
}

std::string makeManagedByFilter(const std::string& dn, const std::string& fallback, ADObject& object)
{
    return "(|(managedBy=" + escapeFilterValue(dn) + ")" + makeParentLinkFilter(fallback, object, false) + ")";
}

}  // namespace vexo
