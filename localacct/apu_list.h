// The always-permit-login list "/etc/tolvenor/share/apu.lst" that the
// auditing name-service module reads: one "name::::::" line per local user
// an always-permit-login role reaches, or the single line "+::::::" for
// everyone. Channel "base.lah".
#pragma once

#include <set>
#include <string>

#include "localacct/account_store.h"

namespace vexo {

inline constexpr const char* kApuListPath = "/etc/tolvenor/share/apu.lst";
inline constexpr const char* kAuditingMarkerPath = "/usr/share/tolvenor/etc/skaldrin_version";

// Rewrites the list: everyone when the zone knows no system rights or the
// auditing product cannot require auditing, else the users the
// assignments reach (asked of the store when null). True when the list
// was replaced; false, the old list kept, when the store has no
// assignments, the handler could not load, or the write failed.
bool UpdateAlwaysPermitLoginUsersFile(const LocalRoleAssignments* assignments);
// Writes the everyone list unless a list exists and the zone may know
// system rights. True unless a write failed.
bool InitAlwaysPermitLoginUsersFile();
// Replaces the list with one line per name. A name that would not stand
// as one record of its own (empty, starting with "+" or "-", holding ":"
// or a line break) is left out; "+" alone is the everyone list. The new
// list is complete on disk before it replaces the old one; on failure the
// ERROR line, false, the old list in place and no temporary file.
bool WriteAlwaysPermitLoginUsersFile(const std::set<std::string>& names);

}  // namespace vexo
