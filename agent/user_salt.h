// The Kerberos salt of an account, calculated from its directory object by
// Active Directory's rules. Channel "base.aduser".
#pragma once

#include <string>

#include "adobject/adobject.h"

namespace vexo {

// The upper-case DNS domain of the object's "_dn" followed by: for a
// "Person" the name part of its UPN ("userPrincipalName", else
// "_userPrincipalName"; the whole UPN when the agent knows no domain in
// it); for a "Computer" "host" + lower-case "name" + "." + lower-case
// domain; for anything else nothing. Empty without a process agent, and
// for a computer with a UPN in a domain whose binding is Windows 2000's.
// Failures of the attribute reads, getBinding and the name parser pass.
std::string calculateSalt(ADObject& object);

// calculateSalt of the account found by name (cache operations 7, no
// foreign users); empty without a process agent. BaseException 1008
// "Calculate Salt: Security Principal not found: %s" when none is found.
std::string calculateSaltByName(const std::string& name);

}  // namespace vexo
