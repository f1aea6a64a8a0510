// A user's Kerberos principal name from the user's directory object.
// Channel "base.aduser".
#pragma once

#include <string>

#include "adobject/adobject.h"

namespace vexo {

// The principal in the configured form ("agentrix.krb5.principal": "upn"
// asks for the UPN form, anything else for the SAM form), written to the
// object's "_KerberosName". With an empty handle the user is looked up by
// userName (the found object gets "_KerberosName"; the caller's handle is
// a copy and stays empty). Raises what getKerberosNameByNameType raises.
std::string getKerberosName(const std::string& userName, ADObject user);
// The same; an empty handle is given the user found by name.
std::string fillKerberosName(const std::string& userName, ADObject& user);

// The principal in the form useSAM asks for, where the object allows it:
// a Kerberos mapping in "altSecurityIdentities" (with
// "krb5.support.alt.identities", default true) gives the UPN form in its
// stored case; otherwise the UPN form only when the UPN's suffix is the
// object's own DNS domain, else "sAMAccountName@<DOMAIN>". Components are
// escaped; "agentrix.krb5.principal.lower" lower-cases the user part. An
// empty handle is filled with the user found by name (cache operations 7,
// no foreign users); BaseException 1008 "No username nor object is
// provided." for an empty handle and name, "User not found" when the
// lookup finds nothing or a negative entry. Without an agent no name is
// split, so the SAM form is used.
std::string getKerberosNameByNameType(const std::string& userName, ADObject& user, bool useSAM);

}  // namespace vexo
