#include "objecthelper/extschema.h"

#include "runtime/names_directory.h"

#include "adobject/entry_value.h"

namespace vexo {

void ExtSchema::addAttributes(const std::string&, std::vector<const char*>&) {}

void ExtSchema::applyExtension(ADObject& extension, ADObject& target)
{
    loadAttributes(extension, target);
    const std::string id = guidToHex(extension.getGuid().bytes());
    bool recorded = false;
    if (target.attributeExists("_ObjectExtended", true)) {
        for (const std::string& value : target["_ObjectExtended"].m_values)
            recorded = recorded || value == id;
    }
    if (!recorded)
        target["_ObjectExtended"].add(id);
    target["_extendedObjUSN" + id] = entryValue(extension, "uSNChanged");
}

void ExtSchema::loadAttributes(ADObject&, ADObject&) {}

bool ExtSchema::supportsUnixObjects() { return true; }

ADObject ExtSchema::getMyZoneObject() { return ADObject(static_cast<ADObjectImpl*>(nullptr)); }

ADObject ExtSchema::findByUnixID(uint32_t, const std::string&, CacheOps&)
{
    return ADObject(static_cast<ADObjectImpl*>(nullptr));
}

ADObject ExtSchema::findByUnixName(const std::string&, const std::string&, CacheOps&)
{
    return ADObject(static_cast<ADObjectImpl*>(nullptr));
}

ADObject ExtSchema::findByUPN(const std::string&, const std::string&, CacheOps&)
{
    return ADObject(static_cast<ADObjectImpl*>(nullptr));
}

ADObjectList ExtSchema::getExtensionObjects(const std::vector<std::string>&, ADCacheBinding*, CacheOps&, int)
{
    return ADObjectList();
}

bool ExtSchema::supportsExtensionObjects() { return false; }

int ExtSchema::getExtType(ADObject&) { return 0; }

void ExtSchema::markExtensionApplied(ADObject& object)
{
    if (getIntAttr(object, "_ExtensionsApplied", 0) == 0)
        object["_ExtensionsApplied"] = getExtType(object);
}

std::string ExtSchema::getTargetDN(ADObject&, CacheOps&) { return std::string(); }

std::string ExtSchema::getZoneContainer(const std::string&) { return std::string(); }

std::string ExtSchema::fetchCramValue(ADObject&, const std::string&) { return std::string(); }

std::string ExtSchema::getZoneGuid()
{
    Lock lock(m_zoneGuidMutex);
    return m_zoneGuid;
}

void ExtSchema::setZoneGuid(const std::string& guid, bool)
{
    Lock lock(m_zoneGuidMutex);
    m_zoneGuid = guid;
}

void ExtSchema::packVEXOData4Target(ADObject&) {}

void ExtSchema::loadTargetAttributes(ADObject&) {}

void ExtSchema::updateSecDesc4Extension(Binding&, const std::string&, ADObject&) {}

bool ExtSchema::checkAllowGroupRefresh(ADObject&) { return false; }

bool ExtSchema::isMatchFilter(ADObject&, int) { return true; }

Binding* ExtSchema::getExtensionBinding(Binding* binding) { return binding; }

ADObject ExtSchema::findByNssValue(const std::string&, const std::string&, const std::string&, CacheOps&, bool)
{
    return ADObject(static_cast<ADObjectImpl*>(nullptr));
}

ADObjectList ExtSchema::findByNssKeyValue(const std::string&, const std::map<std::string, std::string>&,
                                          const std::string&, CacheOps&, bool)
{
    return ADObjectList();
}

namespace {

// Each caller gets its own array (told apart by address).
template <int Which>
const char* const* baseNamesArray()
{
    static const char* const names[] = {AD_OBJECT_CATEGORY.c_str(), AD_OBJECT_CLASS.c_str(),
                                        AD_DISPLAY_NAME.c_str(),    AD_CN.c_str(),
                                        AD_USN_CHANGED.c_str(),     AD_SID_HISTORY.c_str(),
                                        nullptr};
    return names;
}

}  // namespace

const char* const* getZoneObjectAttrs() { return baseNamesArray<0>(); }

const char* const* getExtensionObjectAttrs() { return baseNamesArray<1>(); }

const char* const* getR2ExtensionObjectAttrs() { return baseNamesArray<2>(); }

}  // namespace vexo
