// The search scope, filter and attribute list the schema units share.
#pragma once

namespace vexo::schema {

inline constexpr int SCOPE_SUBTREE = 2;
// Matches whatever the search reaches.
inline constexpr const char* ANY_OBJECT = "(objectclass=*)";
// Asks for no attribute but the category.
inline constexpr const char* MINIMAL_ATTRS[] = {"1.1", "objectCategory", nullptr};

}  // namespace vexo::schema
