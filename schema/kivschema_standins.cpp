// The standard zone's answers to the slots whose rules come with the
// writers and the computer zones: until those land they answer as a zone
// that holds no data of that kind.
#include "schema/kivschema.h"

namespace vexo {

namespace {

ADObject none() { return ADObject(static_cast<ADObjectImpl*>(nullptr)); }

}  // namespace

ADObject KIVSchema::makeExtendedObject(ADObject&, Binding*) { return none(); }

ADObject KIVSchema::makeComputerZone(ADObject&, ADObject&, Binding&, bool) { return none(); }

void KIVSchema::packVEXOData4Target(ADObject&) {}

bool KIVSchema::supportsExtensionObjects() { return true; }

void KIVSchema::updateSecDesc4Extension(Binding&, const std::string&, ADObject&) {}

void KIVSchema::getDomainsOfForeignUsers(std::set<std::string>&) {}

bool KIVSchema::supportsLocalAccounts() { return true; }

}  // namespace vexo
