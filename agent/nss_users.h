// Accounts through the name service (getpwnam_r/getpwuid_r, so users that
// an NSS module serves count as well as local ones), and the names of the
// users that own processes now.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>

namespace vexo {

// The uid and primary gid of a user name; false when no account has it.
bool nssUserIds(const std::string& name, uid_t& uid, gid_t& gid);
// The account name of a uid; "" when no account has it.
std::string nssUserName(uid_t uid);
// The names of the owners of the entries under /proc (CurrentUsers);
// uids without a name are left out.
std::set<std::string> currentUserNames();

}  // namespace vexo
