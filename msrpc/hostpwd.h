// The machine account's NT hash: the RC4-HMAC key (encryption type 23) of
// the machine principal in the machine keytab, which is by definition the
// MD4 of the account's password. Channel "util.hostpwd".
#pragma once

#include <string>

#include "runtime/shredder.h"

namespace vexo {

// The 16-byte NT hash from "WRFILE:" + "agentrix.krb5.keytab" (default
// "/etc/krb5.keytab"), highest key version, of HOST$@REALM (the
// pre-Windows 2000 host name in capitals, the setting "domain" upper-cased).
// userName becomes the account
// name with "$", lower-cased (withDollar), or the pre-Windows 2000 host
// name. Raises IOException when the keytab cannot be opened and
// KerberosException "getting keytab entry: <library text>" when the lookup
// fails, a missing key of type 23 included. Read afresh at every call.
Shredder getMachineNtHash(std::string& userName, bool withDollar);

}  // namespace vexo
