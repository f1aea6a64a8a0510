// Character classes of the property file syntax.
#pragma once

namespace vexo::detail {

// An ASCII letter, digit or underscore.
inline bool isNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace vexo::detail
