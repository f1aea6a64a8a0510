// Users whose tickets are renewed without limit. Decided above this
// layer (it needs the user lookups and the agent): defined in the agent
// component.
#pragma once

#include <string>

namespace vexo {

// Whether the user is named in "krb5.cache.infinite.renewal.batch.users"
// (by UNIX name or by a SAM, SAM@domain or UPN form of the user's own
// domain) or belongs to a group of
// "krb5.cache.infinite.renewal.batch.groups" (sAMAccountName@domain).
// False for a user the lookups do not know or answer negatively.
bool IsInInfiniteRenewalList(const std::string& userName);

}  // namespace vexo
