// The object types that stand for a user account.
#pragma once

#include "cache/enumeration_source.h"

namespace vexo::schema {

// A user, its shadow entry or a user alias.
inline bool isUserType(int type) { return type == DS_USER || type == DS_SHADOW || type == DS_USER_ALIAS; }

}  // namespace vexo::schema
