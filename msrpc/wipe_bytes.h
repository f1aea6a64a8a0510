// Zeroes a secret string's bytes in place (its length is kept).
#pragma once

#include <string.h>

#include <string>

namespace vexo::detail {

inline void wipeBytes(std::string& s)
{
    if (!s.empty())
        explicit_bzero(s.data(), s.size());
}

}  // namespace vexo::detail
