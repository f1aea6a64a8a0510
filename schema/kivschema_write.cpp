// Writing standard zones: the extension object of a target built in memory
// (its DN in the zone, marker, plain copies and packed list), the packed
// values a computer keeps on its own entry, and the two access-control
// entries that let a computer read and write its own extension object.
// Nothing here writes but updateSecDesc4Extension; the callers store what
// the builders return.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "binding/adbinding.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "schema/kivschema.h"
#include "schema/kivschema_names.h"
#include "schema/schema_loggers.h"
#include "wire/dn.h"
#include "wire/guid.h"
#include "wire/netbuf.h"
#include "wire/secdesc.h"

namespace vexo {

namespace {

using schema::kivLogger;

constexpr const char* CRAM_EXTENSION_NAME = "keywords";
constexpr const char* CRAM_ZONE_NAME = "description";
constexpr const char* CRAM_TARGET_NAME = "postalAddress";
constexpr const char* SECURITY_DESCRIPTOR = "nTSecurityDescriptor";

// The schemaIDGUIDs of the directory attributes keywords and displayName.
constexpr const char* KEYWORDS_SCHEMA_GUID = "bf967993-0de6-11d0-a285-00aa003049e2";
constexpr const char* DISPLAY_NAME_SCHEMA_GUID = "bf967953-0de6-11d0-a285-00aa003049e2";

constexpr uint8_t ACCESS_ALLOWED_OBJECT = 5;
constexpr uint32_t READ_WRITE_PROPERTY = 0x30;
constexpr uint32_t OBJECT_TYPE_PRESENT = 1;
constexpr uint16_t NEW_DESCRIPTOR_CONTROL = 0x8014;
constexpr std::size_t FAILURE_MESSAGE_LIMIT = 511;

// The control word is the descriptor's own; this is the one place that
// turns a bit on.
class WritableDescriptor : public SecurityDescriptor {
public:
    using SecurityDescriptor::SecurityDescriptor;
    void addControl(uint16_t bits) noexcept { control = static_cast<uint16_t>(control | bits); }
};

std::string failedFor(const std::string& dn)
{
    char text[FAILURE_MESSAGE_LIMIT + 1];
    std::snprintf(text, sizeof text, "Failed to update security descriptor for extension object %s ", dn.c_str());
    return text;
}

// "name:value" per value, "name:" alone for an attribute without values.
void appendPacked(ADValues& to, const std::string& name, const ADAttribute& from)
{
    if (from.empty()) {
        to.push_back(name + ":");
        return;
    }
    for (const std::string& value : from.m_values)
        to.push_back(name + ":" + value);
}

bool sameEntry(const ACEntry& a, const ACEntry& b)
{
    return a.type == b.type && a.flags == b.flags && a.mask == b.mask && a.objectType == b.objectType &&
           a.sid == b.sid;
}

bool holds(const ACList& dacl, const ACEntry& entry)
{
    for (const auto* list : {&dacl.denies, &dacl.allows, &dacl.inheritedDenies, &dacl.inheritedAllows}) {
        for (const ACEntry& present : **list) {
            if (sameEntry(present, entry))
                return true;
        }
    }
    return false;
}

ACEntry objectEntry(const SID& trustee, const char* schemaGuid)
{
    ACEntry entry(trustee, ACCESS_ALLOWED_OBJECT, 0, READ_WRITE_PROPERTY);
    entry.objectFlags = OBJECT_TYPE_PRESENT;
    entry.objectType = guidFromString(schemaGuid);
    return entry;
}

}  // namespace

ADObject KIVSchema::makeExtendedObject(ADObject& target, Binding*)
{
    const LoggerPtr logger = kivLogger();
    ADObject result;
    const char* cramName = CRAM_EXTENSION_NAME;
    result["_objectCategory"] = "Service-Connection-Point";
    if (target.getCategory() == "_zone") {
        result = target.clone();
        cramName = CRAM_ZONE_NAME;
        result["cn"].m_dirty = false;
    } else {
        const std::string commonName = extTypeToCommonName(target, result);
        result["displayName"] = checkExtensionFilter(target, 0);
        if (!target.attributeExists("_ParentLink", true))
            target["_ParentLink"] = target.getSID().toString();
        result["objectClass"] = "serviceConnectionPoint";
        result["objectClass"].m_dirty = false;
        // The name is outside text: escaped, it cannot move the object to
        // another container.
        result["_dn"] = "CN=" + escapeRDNValue(commonName) + "," +
                        stripExtendedDN(containerName(target.getCategory(), nullptr, std::string()));
    }
    result["_dn"].m_dirty = false;
    result["_objectCategory"].m_dirty = false;
    result["displayName"].m_dirty = false;
    ADAttribute& packed = result[cramName];

    const ExtAttrMap& map = getExtAttrMap(target, getExtType(result));
    bool fedDirty = false;
    for (const auto& [key, row] : map) {
        if (!target.attributeExists(key, false)) {
            if (!row.fromTarget)
                VEXO_LOG(logger, Logger::DEBUG, "Missing attribute %s in %s", key.c_str(),
                         entryValue(target, "_dn").c_str());
            continue;
        }
        if (row.fromTarget)
            continue;
        const ADAttribute& from = target[key];
        if (!row.crammed) {
            ADAttribute& copy = result[row.name];
            copy.m_values = from.m_values;
            copy.m_dirty = from.m_dirty;
            copy.m_serialized = false;
            continue;
        }
        appendPacked(packed.m_values, row.name, from);
        packed.m_serialized = false;
        fedDirty = fedDirty || from.m_dirty;
        packed.m_dirty = fedDirty;
    }
    return result;
}

ADObject KIVSchema::packVEXOData4Target(ADObject& target)
{
    const LoggerPtr logger = kivLogger();
    ADObject result;
    if (target.getCategory() == "Computer") {
        // The table by the target's type alone: the probe has no filter of
        // its own (and keeps what the lookup leaves on it to itself).
        ADObject probe;
        const ExtAttrMap& map = getExtAttrMap(probe, getExtType(target));
        ADValues values;
        bool fedDirty = false;
        if (target.attributeExists(CRAM_TARGET_NAME, true)) {
            for (const std::string& pair : target[CRAM_TARGET_NAME].m_values) {
                const std::string key = pair.substr(0, pair.find(':'));
                const bool mapped = std::any_of(map.begin(), map.end(), [&key](const auto& entry) {
                    return entry.second.crammed && entry.second.fromTarget && entry.second.name == key;
                });
                if (mapped)
                    continue;
                VEXO_LOG(logger, Logger::DEBUG, "add unknown kv pair to %s: %s", CRAM_TARGET_NAME, pair.c_str());
                values.push_back(pair);
            }
        }
        for (const auto& [key, row] : map) {
            if (!row.crammed || !row.fromTarget || !target.attributeExists(key, false))
                continue;
            const ADAttribute& from = target[key];
            ADValues added;
            appendPacked(added, row.name, from);
            for (const std::string& text : added)
                VEXO_LOG(logger, Logger::DEBUG, "add kv to %s: %s", CRAM_TARGET_NAME, text.c_str());
            values.splice(values.end(), added);
            fedDirty = fedDirty || from.m_dirty;
        }
        values.sort();
        values.unique();
        ADAttribute& packed = result[CRAM_TARGET_NAME];
        packed = values;
        packed.m_dirty = fedDirty;
    }
    for (const char* name : {"objectClass", "_dn", "_objectCategory", "displayName"}) {
        result[name] = target[name].m_values;
        result[name].m_dirty = false;
    }
    return result;
}

void KIVSchema::updateSecDesc4Extension(Binding* binding, ADObject&, ADObject& extension)
{
    const LoggerPtr logger = kivLogger();
    const std::string dn = entryValue(extension, "_dn");
    auto* ad = dynamic_cast<ADBinding*>(binding);
    if (ad == nullptr) {
        VEXO_LOG(logger, Logger::ERROR, "Can't find security descriptor for my zone object without a valid bind");
        throw ExtSchemaException(__FILE__, __LINE__, failedFor(dn), 0);
    }
    // Refusals that keep the directory as it is: an empty trustee would be
    // granted rights, and a descriptor made of the new entries alone would
    // drop every other permission of the object.
    const auto refuse = [&](const char* why) {
        VEXO_LOG(logger, Logger::ERROR, "Failed to update the security descriptor for extension object ( %s)", why);
        throw ExtSchemaException(__FILE__, __LINE__, failedFor(dn), 0);
    };
    try {
        const std::string trustee = fetchCramValue(extension, KW_PARENT_LINK);
        if (trustee.empty())
            refuse("no parentLink");
        WritableDescriptor descriptor(1, NEW_DESCRIPTOR_CONTROL);
        VEXO_LOG(logger, Logger::TRACE, "Looking for ntSecurityDescriptor for extension object %s ....", dn.c_str());
        const char* const attrs[] = {SECURITY_DESCRIPTOR, nullptr};
        ADObject current = ad->fetch(dn, attrs, "(objectclass=*)", false);
        if (!current || !current.attributeExists(SECURITY_DESCRIPTOR, true))
            refuse("no nTSecurityDescriptor value");
        VEXO_LOG(logger, Logger::TRACE, "Unmarsal ntSecurityDescriptor for extension object.");
        const std::string bytes = current[SECURITY_DESCRIPTOR].m_values.front();
        descriptor.unmarshal(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));

        VEXO_LOG(logger, Logger::DEBUG,
                 "Create ACEntry to allow SID %s to read and write keyword and displayName property.",
                 trustee.c_str());
        const SID sid(trustee);
        ACList dacl = descriptor.getDACL();
        for (const char* guid : {KEYWORDS_SCHEMA_GUID, DISPLAY_NAME_SCHEMA_GUID}) {
            const ACEntry entry = objectEntry(sid, guid);
            if (!holds(dacl, entry))
                dacl.addACE(entry);
        }
        descriptor.setDACL(dacl);
        descriptor.addControl(SecurityDescriptor::SE_DACL_PRESENT);
        NetBuf buf;
        descriptor.marshal(buf);
        current[SECURITY_DESCRIPTOR] = std::string(reinterpret_cast<const char*>(buf.start()), buf.size());
        ad->update(current, -1);
    } catch (const ExtSchemaException&) {
        throw;
    } catch (const VEXOException& failure) {
        VEXO_LOG(logger, Logger::ERROR, "Failed to update the security descriptor for extension object ( %s)",
                 failure.what());
        throw ExtSchemaException(__FILE__, __LINE__, "Failed to update security descriptor for extension object.", 0);
    }
}

}  // namespace vexo
