// Lenient conversions between UTF-8 and UCS-2 (16-bit units of the Basic
// Multilingual Plane, no surrogate handling). Invalid UTF-8 never fails: a
// byte that cannot lead a sequence is skipped, continuation bytes are taken
// unchecked and overlong forms are accepted. Nothing is read past the given
// byte count; a lead byte whose continuation bytes lie past it is dropped.
//
// Output buffers come from malloc; the caller frees them with free. The
// UTF-8 output is zero-terminated; its byte count excludes the terminator.
// `bigEndian` 1 selects big-endian units, anything else the machine order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexo {

using unichar = uint16_t;

// 0, or -1 when no memory.
int utf8ToUnits(const unsigned char* bytes, size_t count, unichar** units, size_t* unitCount);
int unitsToUtf8(const unichar* units, size_t count, char** utf8, size_t* byteCount);
int utf8ToUcs2(const unsigned char* bytes, size_t count, unichar** units, size_t* unitCount, int bigEndian);
int ucs2ToUtf8(const unichar* units, size_t count, char** utf8, size_t* byteCount, int bigEndian);
// UCS-2 given as bytes; an odd last byte is the low byte of a last unit.
// Raise AllocationFailedException (code 12) when their own copy cannot be
// allocated.
int ucs2StringToUtf8(const std::string& ucs2, char** utf8, size_t* byteCount, int bigEndian);
int ucs2BytesToUtf8(const void* bytes, size_t count, char** utf8, size_t* byteCount, int bigEndian);

}  // namespace vexo
