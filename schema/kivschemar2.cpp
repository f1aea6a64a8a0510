// The RFC 2307 zone schema: other markers, posix rows in the user and group
// tables, its own extension-object list, and the filters and new extension
// objects that name the posix attributes.
#include "schema/kivschemar2.h"

#include <cstdio>

#include "wire/dn.h"

namespace vexo {

namespace {

constexpr std::size_t ATTRIBUTE_ID_FILTER_BUFFER = 200;

void plainRow(ExtAttrMap& table, const char* cacheName, const char* attribute)
{
    table.insert_or_assign(cacheName, ExtAttr(attribute, false, false, false));
}

void posixUserRows(ExtAttrMap& table)
{
    plainRow(table, "_HomeDirectory", "unixHomeDirectory");
    plainRow(table, "_LoginShell", "loginShell");
    plainRow(table, "_Uid", "uidNumber");
    plainRow(table, "_Gid", "gidNumber");
    plainRow(table, "_UnixName", "uid");
    plainRow(table, "_GECOS", "gecos");
}

}  // namespace

KIVSchemaR2::KIVSchemaR2(int zoneVersion, std::string zoneDN, int zoneLevel)
    : KIVSchema(zoneVersion, SCHEMA_KIV_RFC_2307, std::move(zoneDN), zoneLevel)
{
    const bool v6 = zoneVersion >= 6;
    m_computerMarker = v6 ? "$VexoComputerVersion3" : "$VexoComputerVersion2";
    m_userMarker = v6 ? "$VexoUserVersion5" : "$VexoUserVersion3";
    m_groupMarker = v6 ? "$VexoGroupVersion5" : "$VexoGroupVersion3";
    m_zoneVersionMarkers = {ZONE_VERSION_3, ZONE_VERSION_5, ZONE_VERSION_7};
    m_extObjAttrs = getR2ExtensionObjectAttrs();
    posixUserRows(m_userAttributes);
    plainRow(m_groupAttributes, "_Gid", "gidNumber");
    posixUserRows(m_localUserAttributes);
    plainRow(m_localGroupAttributes, "_Gid", "gidNumber");
}

KIVSchemaR2::~KIVSchemaR2() = default;

ADObject KIVSchemaR2::makeExtendedObject(ADObject& target, Binding* binding)
{
    ADObject extension = KIVSchema::makeExtendedObject(target, binding);
    const std::string category = target.getCategory();
    const char* posixClass = category == "Person" ? "posixAccount" : category == "Group" ? "posixGroup" : nullptr;
    if (posixClass != nullptr) {
        ADAttribute& classes = extension["objectClass"];
        classes.add(posixClass);
        classes.m_dirty = false;
    }
    return extension;
}

std::string KIVSchemaR2::getUnixIdFilter(uint32_t id, const std::string& category, Binding* binding)
{
    const char* attribute = category == "Person" ? "uidNumber" : category == "Group" ? "gidNumber" : nullptr;
    if (attribute == nullptr)
        return KIVSchema::getUnixIdFilter(id, category, binding);
    const std::string marker = getZoneDisplayName(category);
    char buffer[ATTRIBUTE_ID_FILTER_BUFFER];
    const auto signedId = static_cast<int32_t>(id);
    if (signedId >= 0) {
        std::snprintf(buffer, sizeof buffer, "(&(%s=%u)(displayName=%s))", attribute, id, marker.c_str());
    } else {
        std::snprintf(buffer, sizeof buffer, "(&(|(%s=%u)(%s=%d))(displayName=%s))", attribute, id, attribute,
                      signedId, marker.c_str());
    }
    return buffer;
}

std::string KIVSchemaR2::getUnixNameFilter(const std::string& name, const std::string& category, Binding* binding)
{
    if (category != "Person")
        return KIVSchema::getUnixNameFilter(name, category, binding);
    return "(&(uid=" + escapeFilterValue(name) + ")(displayName=" + getZoneDisplayName("Person") + "))";
}

}  // namespace vexo
