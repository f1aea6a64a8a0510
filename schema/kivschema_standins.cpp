// The standard zone's answers to the slots whose rules come with the zone
// objects and containers, the extension-object finders, loaders and
// writers, the lookup filters and the enumeration filters: until those land
// they answer as a zone that holds no data of that kind.
#include "schema/kivschema.h"

namespace vexo {

namespace {

ADObject none() { return ADObject(static_cast<ADObjectImpl*>(nullptr)); }

}  // namespace

void KIVSchema::setZoneGuid(const std::string& guid, bool clearZoneDN)
{
    ExtSchema::setZoneGuid(guid, clearZoneDN);
    if (clearZoneDN)
        m_zoneDN.clear();
}

ADObject KIVSchema::makeExtendedObject(ADObject&, Binding*) { return none(); }

ADObject KIVSchema::makeComputerZone(ADObject&, ADObject&, Binding&, bool) { return none(); }

void KIVSchema::packVEXOData4Target(ADObject&) {}

const char* const* KIVSchema::getEnumerationAttrs(DSObjectType) { return nullptr; }

std::string KIVSchema::getEnumerationBase(DSObjectType, int) { return std::string(); }

std::string KIVSchema::getEnumerationFilter(DSObjectType) { return std::string(); }

ADObject KIVSchema::getEnumerationObject(ADObject& object, const std::string&, const CacheOps&) { return object; }

ADObject KIVSchema::findExtByFilter(const std::string&, const std::string&, CacheOps&) { return none(); }

ADObject KIVSchema::findByFilter(const std::string&, const std::string&, CacheOps&) { return none(); }

std::string KIVSchema::getUnixIdFilter(uint32_t, const std::string&, Binding*) { return std::string(); }

std::string KIVSchema::getUnixNameFilter(const std::string& name, const std::string&, Binding*)
{
    return getUnixNameFilter(name);
}

std::string KIVSchema::getUPNFilter(const std::string&, const std::string&, Binding*) { return std::string(); }

std::string KIVSchema::getAdminDescriptionFilter(const std::string&, const std::string& value, const std::string&,
                                                 bool anywhere)
{
    return getAdminDescriptionFilter(value, anywhere);
}

ADObjectList KIVSchema::getZoneList(Binding&, const std::string&) { return ADObjectList(); }

Binding* KIVSchema::getExtensionBinding(Binding* binding) { return binding; }

std::string KIVSchema::getTargetDN(ADObject&, CacheOps&) { return std::string(); }

ADObjectList KIVSchema::getExtensionObjects(const std::vector<std::string>&, ADCacheBinding*, CacheOps&, int)
{
    return ADObjectList();
}

bool KIVSchema::supportsExtensionObjects() { return true; }

void KIVSchema::updateSecDesc4Extension(Binding&, const std::string&, ADObject&) {}

void KIVSchema::getDomainsOfForeignUsers(std::set<std::string>&) {}

SchemaSearchFilter KIVSchema::transformSchemaSearchFilter(const std::string&, const std::string&,
                                                          const std::string& searchFilter)
{
    SchemaSearchFilter out;
    out.filter = searchFilter;
    return out;
}

void KIVSchema::getCategoryFromFilter(std::string&, DSObjectType&) {}

std::string KIVSchema::getZoneContainer(const std::string&) { return std::string(); }

std::string KIVSchema::getZoneDomainIdMap(ADObject&) { return std::string(); }

void KIVSchema::loadTargetAttributes(ADObject&) {}

bool KIVSchema::supportsLocalAccounts() { return true; }

}  // namespace vexo
