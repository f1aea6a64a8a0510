// The domain-information list outside the agent object: the name of an
// entry, the two dumps and the list's persistent copy, the setting "trusts"
// (one line an entry, nine fields separated by "|": "_dn", "cn", the SID,
// "trustAttributes", "trustDirection", "trustType", the NetBIOS name,
// "TRUE"/"FALSE" for "_Foreign", "_SITE"). Channel "base.adagent.domaininfo".
#pragma once

#include "adobject/adobject.h"

#include <string>

// A Domain-DNS entry's domain from its "_dn", any other's upper-cased "cn".
std::string domainInfoName(vexo::ADObject entry);
// "<message> <name> (size=N)" and each entry's lines at DEBUG; the zone
// schema and the forest information are read whatever the level.
void DumpDomainList(const std::string& message, const std::string& name, const vexo::ADObjectList& list);
// The prefix and each entry's lines as one text.
std::string DomainListToString(const std::string& prefix, const vexo::ADObjectList& list);
// Writes the list into "trusts" (world-readable, always written). An entry
// with "|", a line feed or a carriage return in a field is left out with
// WARN "skipping unsafe %s value for %s".
void WriteTrustsCache(const vexo::ADObjectList& list);
// Appends the entries of "trusts" to list: a line counts only with nine
// fields and a "_dn", "cn", SID and NetBIOS name; any other logs WARN
// "skipping bad cached trust entry: %s". True when the list holds entries
// and no line was bad.
bool ReadTrustsCache(vexo::ADObjectList& list);
