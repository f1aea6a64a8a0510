// Users whose tickets are renewed without limit. Decided above this
// layer (it needs the user lookups): defined in the agent component.
#pragma once

#include <string>

namespace vexo {

// Whether the user is named in "krb5.cache.infinite.renewal.batch.users"
// (the object's "_UnixName", letter case ignored). False for a user the
// lookups do not know or answer negatively.
bool IsInInfiniteRenewalList(const std::string& userName);

}  // namespace vexo
