#include "schema/kivschema.h"

#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

// The origin these failures record, wherever this unit is built from.
const char* const ORIGIN = "base/include/nullschema";

ADObject emptyHandle() { return ADObject(static_cast<ADObjectImpl*>(nullptr)); }

[[noreturn]] void notImplemented(const char* operation, int line)
{
    throw BaseException(ORIGIN, line, std::string("Null Schema ") + operation + ": not implemented", 1037);
}

}  // namespace

NullSchema::NullSchema() : KIVSchema(0, SCHEMA_NULL, std::string(), 0)
{
    m_zoneVersionMarkers.emplace_back(SCHEMA_NULL);
}

NullSchema::~NullSchema() = default;

ADObject NullSchema::nextItem(SessionData&, DSObjectType) { return emptyHandle(); }

ADObject NullSchema::currentItem(SessionData&, DSObjectType) { return emptyHandle(); }

ADObject NullSchema::fetchExtension(ADObject, Binding&, CacheOps&) { return emptyHandle(); }

ADObject NullSchema::makeExtendedObject(ADObject&, Binding*) { return emptyHandle(); }

const char* const* NullSchema::getEnumerationAttrs(DSObjectType) { notImplemented("getEnumerationAttrs", __LINE__); }

std::string NullSchema::getEnumerationBase(DSObjectType, int) { notImplemented("getEnumerationBase", __LINE__); }

std::string NullSchema::getEnumerationFilter(DSObjectType) { notImplemented("getEnumerationFilter", __LINE__); }

ADObject NullSchema::getEnumerationObject(ADObject&, const std::string&, const CacheOps&)
{
    notImplemented("getEnumerationObject", __LINE__);
}

ADObject NullSchema::findByUnixID(uint32_t, const std::string&, CacheOps&) { return emptyHandle(); }

ADObject NullSchema::findByUnixName(const std::string&, const std::string&, CacheOps&) { return emptyHandle(); }

ADObject NullSchema::findByUPN(const std::string&, const std::string&, CacheOps&) { return emptyHandle(); }

ADObject NullSchema::findByNssValue(const std::string&, const std::string&, const std::string&, CacheOps&, bool)
{
    return emptyHandle();
}

ADObject NullSchema::findByNssValueWithFilter(const std::string&, const std::string&, const std::string&,
                                              const std::string&, CacheOps&, bool)
{
    return emptyHandle();
}

ADObjectList NullSchema::findByNssKeyValue(const std::string&, const NssKeyValues&, const std::string&, CacheOps&,
                                           bool)
{
    return ADObjectList();
}

ADObjectList NullSchema::getZoneList(Binding&, const std::string&) { return ADObjectList(); }

ADObject NullSchema::getMyZoneObject() { return emptyHandle(); }

ADObject NullSchema::getZoneObject(Binding*, CacheOps&) { return emptyHandle(); }

Binding* NullSchema::getExtensionBinding(Binding*) { return nullptr; }

ADObjectList NullSchema::getExtensionObjects(const std::vector<std::string>&, ADCacheBinding*, CacheOps&, int)
{
    return ADObjectList();
}

bool NullSchema::supportsExtensionObjects() { return false; }

void NullSchema::updateSecDesc4Extension(Binding*, ADObject&, ADObject&)
{
    notImplemented("updateSecDesc4Extension", __LINE__);
}

void NullSchema::getDomainsOfForeignUsers(std::set<std::string>&) {}

bool NullSchema::supportsUnixObjects() { return false; }

bool NullSchema::supportsLocalAccounts() { return false; }

}  // namespace vexo
