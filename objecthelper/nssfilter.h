// Values of name-service search filters. ADObjectHelper::findByFilter (in
// ad_object_helper.h) answers such filters from the cache.
#pragma once

#include <string>

namespace vexo {

// The value of name (case ignored) in filter, up to the first ")" (commas
// included); "" when the filter does not hold "name=". LDAPException 21
// "Missing closing ')' in search filter: %s" when the value is unterminated
// or empty. Defined with the netgroup triples (netgroup_triples.cpp).
std::string getFilterValue(const std::string& name, const std::string& filter);

}  // namespace vexo
