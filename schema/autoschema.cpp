// The auto-zone schema itself: its construction, the slots with a fixed
// answer (an auto zone has no zone object and no extension objects apart
// from their targets), and the helpers its units share.
#include "schema/autoschema.h"

#include <cstdlib>

#include "adobject/entry_value.h"
#include "discovery/netstate.h"
#include "objecthelper/autozone_helpers.h"
#include "runtime/properties.h"
#include "schema/autoschema_internal.h"

namespace vexo {

namespace autozone {

AllowScope::AllowScope() { NetworkState::threadContext().inAutoZonePopulate = true; }

AllowScope::~AllowScope() { NetworkState::threadContext().inAutoZonePopulate = false; }

bool allowFlag() { return NetworkState::threadContext().inAutoZonePopulate; }

uint32_t unsignedKey(const char* key, uint32_t def)
{
    const std::string value = Props().getValue(key);
    if (value.empty())
        return def;
    return static_cast<uint32_t>(std::strtoull(value.c_str(), nullptr, 0));
}

AutoZoneHelpers* helpers() { return autoZoneHelpers(); }

bool hasCache()
{
    AutoZoneHelpers* h = helpers();
    return h != nullptr && h->hasCache();
}

bool hasRequiredAttrs(ADObject& object)
{
    AutoZoneHelpers* h = helpers();
    return h != nullptr && h->hasRequiredAttrs(object);
}

ADObject cachedObject(const Guid& guid)
{
    AutoZoneHelpers* h = helpers();
    if (h == nullptr || guid.isNull())
        return none();
    return h->cached(guid);
}

ADObject cachedBySid(const SID& sid)
{
    if (sid.isNull() || !hasCache())
        return none();
    return cachedObject(helpers()->indexOfSid(sid));
}

void storeObject(ADObject& object)
{
    if (AutoZoneHelpers* h = helpers())
        h->store(object);
}

void updateObject(ADObject& object)
{
    if (AutoZoneHelpers* h = helpers())
        h->update(object);
}

bool isMissing(ADObject& object)
{
    return isEmptyObject(object) || object.attributeExists("_negativeResponse", false);
}

}  // namespace autozone

using autozone::none;

AutoSchema::AutoSchema()
    : KIVSchema(0, SCHEMA_NULL_AUTO, std::string(), 0),
      m_nextUid(autozone::unsignedKey("auto.schema.first.uid", 10000)),
      m_nextGid(autozone::unsignedKey("auto.schema.first.gid", 10000))
{
    m_zoneVersionMarkers.emplace_back(SCHEMA_NULL_AUTO);
}

AutoSchema::~AutoSchema() = default;

ADObject AutoSchema::addExtendedObject(ADObject, Binding&, int) { return none(); }

void AutoSchema::removeExtendedObject(ADObject, Binding&)
{
    VEXO_LOG(autozone::logger(), Logger::DEBUG, "removeExtendedObject:Nothing to be done for Auto ZOne");
}

ADObject AutoSchema::findByNssValue(const std::string&, const std::string&, const std::string&, CacheOps&, bool)
{
    return none();
}

ADObject AutoSchema::findByNssValueWithFilter(const std::string&, const std::string&, const std::string&,
                                              const std::string&, CacheOps&, bool)
{
    return none();
}

ADObjectList AutoSchema::findByNssKeyValue(const std::string&, const NssKeyValues&, const std::string&, CacheOps&,
                                           bool)
{
    return ADObjectList();
}

ADObject AutoSchema::getMyZoneObject() { return none(); }

ADObject AutoSchema::getZoneObject(Binding*, CacheOps&) { return none(); }

Binding* AutoSchema::getExtensionBinding(Binding*) { return nullptr; }

std::string AutoSchema::getTargetDN(ADObject& extension, CacheOps&) { return entryValue(extension, "_dn"); }

bool AutoSchema::supportsExtensionObjects() { return false; }

void AutoSchema::getDomainsOfForeignUsers(std::set<std::string>&) {}

bool AutoSchema::supportsLocalAccounts() { return false; }

void AutoSchema::setZoneFlags(uint32_t) {}

bool AutoSchema::hasZoneFlag(DSObjectType) { return false; }

}  // namespace vexo
