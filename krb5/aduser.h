// Initial credentials for a user or service principal: from a password, a
// key the caller holds, or a keytab file (channel "base.aduser"). Requests
// go through the extension layer's initial-credentials calls, so an Active
// Directory KDC's error replies are handled there.
//
// For now a plain request: no salt look-up or correction and no walk over
// encryption types; callers keep their arguments when those arrive.
#pragma once

#include <cstdint>
#include <string>

#include "krb5/kerb_wrap.h"
#include "runtime/properties.h"

namespace vexo {

// Initial credentials for `name` (parsed with defaultRealm, or the
// context's, when it names no realm) into *creds. With a key the request
// uses that key and only its encryption type; otherwise the password.
// service null: a TGT. Both lifetimes are `lifetime` seconds. expiry, when
// given, receives -1 (no password expiry known). A salt, when not empty,
// is used for the password's key. Returns the library's code, 0 on
// success; raises BadDataException "parse name" (rc = the library's code)
// when the name does not parse.
int getCredentialsByName(krb5_context context, const std::string& name, const std::string& password,
                         krb5_creds* creds, std::string& salt, const char* service, int32_t* expiry,
                         const char* defaultRealm, krb5_deltat lifetime, const krb5_keyblock* key);

// A forwardable TGT of 86400 seconds for principal from the keytab
// "WRFILE:<path>", limited to the named encryption types (unknown names
// skipped, at most 16). Raises IOException "Cannot open ktab %s",
// KerberosException "verify provided encryption string list:..." when no
// name is an encryption type and "get initial credential using
// keytab:..." when the KDC refuses.
void getCredentialWithKeytab(krb5_context context, krb5_creds* creds, krb5_principal principal,
                             const std::string& path, const ValueList& encNames);

}  // namespace vexo
