// A user's Kerberos principal name from the user's directory object.
#pragma once

#include <string>

#include "adobject/adobject.h"

namespace vexo {

// The SAM form: "sAMAccountName" + "@" + the realm of the object's
// domain (its "_dn" as a domain name, in capitals). The user name is used
// only when the object is empty: the name itself.
std::string getKerberosName(const std::string& userName, ADObject user);

}  // namespace vexo
