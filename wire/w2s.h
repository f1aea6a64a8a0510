// Texts between the system's 8-bit strings and the 16-bit code units that
// Windows protocols carry.
//
// The byte-order argument of these functions: 1 = each unit's two bytes are
// exchanged (big-endian in memory on our little-endian hosts); any other
// value = host order. This is the opposite sense of NetBuf's byte-order mode.
#pragma once

#include <cstddef>
#include <string>

namespace vexo {

// A UTF-16 text: 16-bit code units; its length never counts the terminator.
using UString = std::basic_string<unsigned short>;

// UTF-8 text to a malloc'd array of units ended by a 0 unit (free it with
// free). Characters beyond U+FFFF and bytes that start no character are
// dropped. Raises SystemException "A2U Out of Memory" (rc 0).
unsigned short* A2U(const char* text, int byteOrder);
// The same units as a string, without the 0 unit.
UString A2UString(const char* text, int byteOrder);
// One unit per byte, the byte widened as a signed 8-bit value (0xE9 becomes
// 0xFFE9); U2S gives the bytes back. Some byte formats pair the two on purpose.
UString S2U(const std::string& text, int byteOrder);
// One character per unit: the unit's low 8 bits.
std::string U2S(const UString& text);
// A copy; with byteOrder 1 every unit's bytes exchanged.
UString swapUnicodeBytes(const UString& text, int byteOrder);
// Upper-case hex pairs, each followed by a blank, or by a line feed after
// index i when i is a non-zero multiple of 16 (the first line holds 17 bytes).
std::string hexDumpText(const void* bytes, std::size_t count);
bool isNullOrEmpty(const char* text);
bool isAllZero(const void* bytes, std::size_t count);

}  // namespace vexo
