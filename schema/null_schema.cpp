#include "objecthelper/kivschema.h"

#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

ADObject emptyHandle() { return ADObject(static_cast<ADObjectImpl*>(nullptr)); }

}  // namespace

ADObject NullSchema::addExtendedObject(ADObject, Binding&, int) { return emptyHandle(); }

ADObject NullSchema::updateExtendedObject(ADObject, Binding&, int) { return emptyHandle(); }

void NullSchema::removeExtendedObject(ADObject, Binding&) {}

ADObject NullSchema::fetchExtension(ADObject, Binding&, CacheOps&) { return emptyHandle(); }

std::string NullSchema::getType() { return "NULL"; }

bool NullSchema::supportsUnixObjects() { return false; }

void NullSchema::addAttributes(const std::string&, std::vector<const char*>&) {}

void NullSchema::loadAttributes(ADObject&, ADObject&) {}

ADObject NullSchema::findByUnixName(const std::string&, const std::string&, CacheOps&) { return emptyHandle(); }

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

Binding* NullSchema::getExtensionBinding(Binding*) { return nullptr; }

void NullSchema::updateSecDesc4Extension(Binding&, const std::string&, ADObject&)
{
    throw BaseException(__FILE__, __LINE__, "Null Schema updateSecDesc4Extension: not implemented", 1037);
}

}  // namespace vexo
