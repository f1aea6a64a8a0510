// The joined domain's settings files the library additions read
// ("/var/tolvenor/kset.NAME"). Internal to ldapext/.
#pragma once

#include <string>

namespace lx::detail {

// The content of the setting, as stored (a trailing line feed kept): 0, and
// *value set unless the file is empty; -2 when it cannot be read (missing,
// a directory, no rights); -9 for a null value; -10 without memory. Its
// debug lines: the name at level args, open and read failures at config.
int loading_setting(const char* name, std::string* value);

// The machine-credential step before a SASL bind: with option 0x6110 on,
// a valid TGT in the machine cache, or a new one from the machine keytab
// for "<prew2k.host or host's first label>$@<DOMAIN>". 0; -50 for a
// Kerberos failure; a setting's code when "host" or "domain" is missing.
int tolvenor_use_machine_creds(struct ldap* ld);

}  // namespace lx::detail
