#include "objecthelper/extschema.h"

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

}  // namespace vexo
