#include "objecthelper/extschema.h"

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

ADObject ExtSchema::findByUnixName(const std::string&, const std::string&, CacheOps&)
{
    return ADObject(static_cast<ADObjectImpl*>(nullptr));
}

ADObject ExtSchema::findByNssValue(const std::string&, const std::string&, const std::string&, CacheOps&, bool)
{
    return ADObject(static_cast<ADObjectImpl*>(nullptr));
}

ADObjectList ExtSchema::findByNssKeyValue(const std::string&, const std::map<std::string, std::string>&,
                                          const std::string&, CacheOps&, bool)
{
    return ADObjectList();
}

}  // namespace vexo
