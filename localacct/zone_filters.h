// Whether a zone account can be written into the account files: every
// value becomes a ":"-separated field of a line (and a group's members a
// ","-separated list), so a value holding a separator, a line break or a
// NUL would add fields or whole lines on every joined host.
#pragma once

#include <string>
#include <string_view>

#include "localacct/handler.h"

namespace vexo {

// A name that may stand in a name field or a member list: not empty, not
// starting with "+" or "-", without ":", ",", line feed, carriage return
// or NUL.
bool isWritableAccountName(std::string_view name);
// 1 to 10 decimal digits.
bool isWritableAccountId(std::string_view id);
// The attribute name of the first field of a zone record that cannot be
// written ("_UnixName", "_Uid", "_Gid", "_GECOS", "_HomeDirectory",
// "_LoginShell", "_Members"), or null when all can.
const char* unwritableUserField(const LocalAccountHandler::LocalUser& user);
const char* unwritableGroupField(const LocalAccountHandler::LocalGroup& group);

// Rules common to zone users and groups: a record with an unwritable
// field (field not null) or one that would change an id-0 account is left
// out with a WARN. True when the record may be used.
bool usableZoneRecord(const char* kind, const std::string& name, const char* field, bool idZero);

}  // namespace vexo
