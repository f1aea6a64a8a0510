// LDAP client and server configuration: the product's block appended to an
// ldap.conf, and the product's slapd configuration edited by its auto-edit
// script. Channel "util.configfiles".
#pragma once

#include <string>

namespace vexo {

inline constexpr char SLAPD_CONF[] = "/etc/tolvenor/openldap/slapd.conf";

// Appends the four-line block (search base, URI, machine credential cache
// and keytab) to the file, creating it when missing. A base holding a line
// break or NUL is refused: it would add options to the file.
void updateLDAPConfig(const std::string& base, const std::string& path);
// 0 when switched off ("agentrix.autoedit.slapd") or when the script
// succeeded, else the script's result.
int applySlapdConf();

}  // namespace vexo
