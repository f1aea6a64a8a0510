// Where the renewal keytabs of service accounts are kept: root's directory
// and the prefix of each keytab's name, the rest is the owner's uid.
#pragma once

namespace vexo::agent_detail {

inline constexpr char RENEWAL_DIR[] = "/var/tolvenor/renewal/";
inline constexpr char KEYTAB_PREFIX[] = "keytab_";

}  // namespace vexo::agent_detail
