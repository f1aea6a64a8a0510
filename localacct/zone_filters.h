// Whether a zone account can be written into the account files: every
// value becomes a ":"-separated field of a line (and a group's members a
// ","-separated list), so a value holding a separator, a line break or a
// NUL would add fields or whole lines on every joined host.
#pragma once

#include <string>
#include <string_view>

#include "localacct/account_lines.h"
#include "localacct/handler.h"

namespace vexo {

// A name that may stand in a name field or a member list: not empty, not
// starting with "+" or "-", without ":", ",", line feed, carriage return
// or NUL.
bool isWritableAccountName(std::string_view name);
// 1 to 10 decimal digits, from 0 to 4294967294.
bool isWritableAccountId(std::string_view id);
// The attribute name of the first field of a zone record that cannot be
// written ("_UnixName", "_Uid", "_Gid", "_GECOS", "_HomeDirectory",
// "_LoginShell", "_Members"), or null when all can.
const char* unwritableUserField(const LocalAccountHandler::LocalUser& user);
const char* unwritableGroupField(const LocalAccountHandler::LocalGroup& group);

// Why a zone record would take another account's identity, or "" when it
// would not. Ids are compared as numbers ("00" is uid 0, as glibc reads
// it). Every record: its id is 0, or its name is that of a file account
// with id 0 ("it would change a uid/gid 0 account"); its name is that of a
// system account of the file, whose id is below idMin (UID_MIN or
// GID_MIN) or the overflow id ("it would change the system user X (uid
// N)", "... group X (gid N)"). A user that is not removed also: its
// primary gid is 0, or its uid belongs to a file account of another name
// that keeps it ("uid N belongs to local user X"); the same for a group's
// gid. A file account keeps its id unless the zone removes it in the same
// rewrite. The record's fields are writable.
std::string userIdentityClash(const LocalAccountHandler::LocalUser& user, const LocalAccountHandler::UserMap& users,
                              const LocalAccountHandler::FileAccountIds& fileIds, unsigned long long idMin);
std::string groupIdentityClash(const LocalAccountHandler::LocalGroup& group,
                               const LocalAccountHandler::GroupMap& groups,
                               const LocalAccountHandler::FileAccountIds& fileIds, unsigned long long idMin);

// A record with an unwritable field (field not null) or an identity clash
// (clash not empty) is left out with a WARN "Ignoring managed local <kind>
// <name>: <reason>". True when the record may be used.
bool usableZoneRecord(const char* kind, const std::string& name, const char* field, const std::string& clash);

// The ids of the file records (origin 0) of a map by name, from the id
// member given.
template <typename Map, typename Record>
LocalAccountHandler::FileAccountIds fileAccountIds(const Map& byName, std::string Record::*id)
{
    LocalAccountHandler::FileAccountIds ids;
    for (const auto& entry : byName) {
        unsigned long long value = 0;
        if (entry.second->origin == LOCAL_ORIGIN_FILE && localacct::parseAccountId((*entry.second).*id, value))
            ids[value].insert(entry.second->name);
    }
    return ids;
}

}  // namespace vexo
