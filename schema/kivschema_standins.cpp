// The standard zone's answers to the slots whose rules come with the
// enumeration filters: until those land they answer as a zone that holds no
// data of that kind.
#include "schema/kivschema.h"

namespace vexo {

const char* const* KIVSchema::getEnumerationAttrs(DSObjectType) { return nullptr; }

std::string KIVSchema::getEnumerationFilter(DSObjectType) { return std::string(); }

ADObject KIVSchema::getEnumerationObject(ADObject& object, const std::string&, const CacheOps&) { return object; }

bool KIVSchema::supportsExtensionObjects() { return true; }

SchemaSearchFilter KIVSchema::transformSchemaSearchFilter(const std::string&, const std::string&,
                                                          const std::string& searchFilter)
{
    SchemaSearchFilter out;
    out.filter = searchFilter;
    return out;
}

void KIVSchema::getCategoryFromFilter(std::string&, DSObjectType&) {}

bool KIVSchema::supportsLocalAccounts() { return true; }

}  // namespace vexo
