// Raising helpers of the directory-object units: messages are formatted into
// 512-byte areas (cut at 511 characters) and name the source lrpc/adobject.
#pragma once

#include <cstdint>
#include <cstdio>

#include "runtime/error_util.h"

namespace vexo {

inline constexpr const char* ADOBJECT_SOURCE = "lrpc/adobject";

template <class E, class... Args>
[[noreturn]] void throwAdObjectError(int line, int rc, const char* format, Args... args) {
    char text[512];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(text, sizeof text, format, args...);
#pragma GCC diagnostic pop
    throw E(ADOBJECT_SOURCE, line, text, rc);
}

// The three failures of a damaged byte image (BadDataException, code -1).
[[noreturn]] void throwBadLength(int64_t length, uint64_t size);
[[noreturn]] void throwBadIndex(int64_t index);
[[noreturn]] void throwBadOffset(uint64_t offset, uint64_t size);

// SystemException "Null adobject", rc 0.
[[noreturn]] void throwNullObject();

}  // namespace vexo
