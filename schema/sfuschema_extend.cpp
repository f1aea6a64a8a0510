// SFU zones: a user or group is its own extension. Its Unix values are
// read from and written to attributes of its own entry, each entry with the
// name set that fits it; membership in the zone is the NIS domain in the
// entry. Computers, zone objects and NIS-map entries keep the standard
// zone's extension objects.
#include "schema/sfuschema.h"

#include <ldap.h>

#include "adobject/entry_value.h"
#include "binding/binding.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/ulkexcept.h"
#include "schema/empty_object.h"
#include "schema/schema_loggers.h"
#include "schema/sfuschema_names.h"

namespace vexo {

namespace {

using schema::sfuLogger;

using schema::none;

bool standardCategory(const std::string& category) { return category == "Computer" || isNisMapCategory(category); }

// What is read from the directory is stored clean.
void storeClean(ADObject& target, const std::string& name, ADValues values)
{
    ADAttribute& to = target[name];
    to.m_values = std::move(values);
    to.m_dirty = false;
    to.m_serialized = false;
}

}  // namespace

ADObject SFUSchema::fetchTarget(ADObject& extension, const std::string&, const CacheOps&) { return extension; }

std::string SFUSchema::getTargetDN(ADObject& extension, CacheOps&)
{
    return static_cast<std::string>(extension["_dn"]);
}

ADObject SFUSchema::fetchExtension(ADObject object, Binding& binding, CacheOps& cacheOps)
{
    const std::string category = object.getCategory();
    if (standardCategory(category))
        return KIVSchema::fetchExtension(object, binding, cacheOps);
    if (hasZoneFlag(getDSObjectType(category))) {
        VEXO_LOG(sfuLogger(), Logger::DEBUG, "Skip %s ext objects at zone level %d", category.c_str(), m_zoneLevel);
        return none();
    }
    if (category == "Person")
        object["_ShellEnabled"] = "TRUE";
    return object;
}

// A zone object the cache already extended (with another level's table)
// skips the standard loader: the zone's own keywords are read here always.
void SFUSchema::loadAttributes(ADObject& extension, ADObject& target)
{
    const std::string category = target.getCategory();
    if (category == "_zone") {
        KIVSchema::loadAttributes(extension, target);
        loadZoneKeywords(extension, target);
        return;
    }
    if (category != "Person" && category != "Group") {
        KIVSchema::loadAttributes(extension, target);
        return;
    }
    const bool* chosen = SFUNameSetChoice::chosen(*this);
    const SFUNameSet& set = nameSet(chosen != nullptr ? *chosen : isR2Object(extension));
    const bool itself = extension == target;
    for (const auto& [key, row] : category == "Person" ? set.user : set.group) {
        if (row.crammed || (itself && row.name == key) || !extension.attributeExists(row.name, true))
            continue;
        storeClean(target, key, extension[row.name].m_values);
    }
}

void SFUSchema::loadZoneKeywords(ADObject& zone, ADObject& target)
{
    if (!zone.attributeExists("description", true))
        return;
    const ADValues packed = zone["description"].m_values;
    for (const SFUZoneRow& row : SFU_ZONE_ROWS) {
        const std::string key = std::string(row.keyword) + ":";
        ADValues values;
        bool present = false;
        for (const std::string& pair : packed) {
            if (pair.compare(0, key.size(), key) != 0)
                continue;
            present = true;
            if (!row.multiValued)
                values.clear();
            if (pair.size() > key.size())
                values.push_back(pair.substr(key.size()));
        }
        if (present)
            storeClean(target, row.cacheName, std::move(values));
    }
}

ADObject SFUSchema::makeExtendedObject(ADObject& target, Binding* binding)
{
    const std::string category = target.getCategory();
    if (standardCategory(category) || category == "_zone")
        return KIVSchema::makeExtendedObject(target, binding);
    ADObject copy = target.clone();
    const bool* chosen = SFUNameSetChoice::chosen(*this);
    const SFUNameSet& set = nameSet(chosen != nullptr ? *chosen : isR2Object(target));
    const ExtAttrMap& map =
        category == "Person" ? set.user : category == "Group" ? set.group : getExtAttrMap(target, 0);
    const LoggerPtr logger = sfuLogger();
    for (const auto& [key, row] : map) {
        if (row.crammed)
            continue;
        if (!target.attributeExists(key, false)) {
            VEXO_LOG(logger, Logger::DEBUG, "Missing attribute %s in %s", key.c_str(),
                     entryValue(target, "_dn").c_str());
            continue;
        }
        const ADValues values = target[key].m_values;
        if (copy.attributeExists(row.name, false) && copy[row.name].m_values == values)
            continue;
        copy[row.name] = values;
    }
    return copy;
}

ADObject SFUSchema::addExtendedObject(ADObject object, Binding& binding, int flags)
{
    if (standardCategory(object.getCategory()))
        return KIVSchema::addExtendedObject(object, binding, flags);
    const std::string domain = getNisDomain(&binding);
    ADAttribute& attribute = object[getNisDomainAttribute()];
    if (domain.empty())
        attribute = ADValues();
    else
        attribute = domain;
    return updateExtendedObject(object, binding, -1);
}

ADObject SFUSchema::writeOnce(ADObject object, Binding& binding, int flags, bool r2)
{
    const SFUNameSetChoice choice(*this, r2);
    return ExtSchema::updateExtendedObject(object, binding, flags);
}

// The entry is written whole with one set: the other set is tried only
// when the directory has no attribute of the first (a schema without the
// msSFU30 names, or without the RFC 2307 ones).
ADObject SFUSchema::updateExtendedObject(ADObject object, Binding& binding, int flags)
{
    if (standardCategory(object.getCategory()))
        return KIVSchema::updateExtendedObject(object, binding, flags);
    const LoggerPtr logger = sfuLogger();
    const bool r2 = isR2Object(object);
    VEXO_LOG(logger, Logger::DEBUG, "updateExtendedObject assuming R2 is %s for user %s", r2 ? "true" : "false",
             entryValue(object, "sAMAccountName").c_str());
    ADObject kept = object.clone();
    try {
        return writeOnce(object, binding, flags, r2);
    } catch (const LDAPException& failure) {
        if (failure.rc() != LDAP_NO_SUCH_ATTRIBUTE)
            throw;
        VEXO_LOG(logger, Logger::DEBUG, "Caught LDAP no such attribute, switching SFU schemas..");
    }
    object = kept;
    return writeOnce(object, binding, flags, !r2);
}

void SFUSchema::removeExtendedObject(ADObject object, Binding& binding)
{
    if (standardCategory(object.getCategory())) {
        KIVSchema::removeExtendedObject(object, binding);
        return;
    }
    object[getNisDomainAttribute()] = ADValues();
    try {
        binding.update(object, -1);
    } catch (const LDAPException& failure) {
        if (failure.rc() != LDAP_NO_SUCH_ATTRIBUTE)
            throw;
    }
}

void SFUSchema::updateSecDesc4Extension(Binding* binding, ADObject& target, ADObject& extension)
{
    if (target && target.getCategory() == "Computer")
        KIVSchema::updateSecDesc4Extension(binding, target, extension);
}

bool SFUSchema::supportsExtensionObjects() { return false; }

bool SFUSchema::supportsLocalAccounts() { return false; }

}  // namespace vexo
