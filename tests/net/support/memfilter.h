// LDAP search filters (the text form of RFC 4515) evaluated against an entry
// held in memory, as a directory server would: attribute names and values
// compare without regard to case, and objectCategory also matches the short
// class name of a category DN ("trustedDomain" for
// "CN=Trusted-Domain,CN=Schema,..."), and every entry has an object class,
// so "(objectclass=*)" matches them all. Used by the in-memory directories
// of the tests' directory double.
#pragma once

#include "adobject/adobject.h"

#include <string>

namespace vexo::test {

// Whether entry matches filter. An empty filter matches everything. Reads
// the entry without changing it. LDAPException 87 (filter error) for a text
// that is no filter.
bool entryMatchesFilter(const ADObject& entry, const std::string& filter);

}  // namespace vexo::test
