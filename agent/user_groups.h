// Group membership of a user given by name, over the user lookups of the
// object helpers.
#pragma once

#include <string>
#include <vector>

namespace vexo {

// False when the user lookups know no such user or answer negatively;
// otherwise validateUserGroup of the user (nameKind 0: UNIX names, 1:
// Windows names, 2: either).
bool isUserNameInGroup(const std::string& userName, const std::vector<std::string>& groups, int nameKind,
                       int cacheOps);

}  // namespace vexo
