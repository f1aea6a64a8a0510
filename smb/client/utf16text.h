// Names between the UTF-8 texts the client keeps and the UTF-16LE that SMB
// carries, through the C library's iconv: surrogate pairs are joined and
// split, and a unit or byte that is no character (an unpaired surrogate,
// a stray UTF-8 byte) becomes U+FFFD instead of failing the conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexo {

class NetBuf;

// UTF-8 text of `units` UTF-16LE units at `bytes`.
std::string utf16leToUtf8(const uint8_t* bytes, std::size_t units);

// UTF-16LE bytes of a UTF-8 text, without terminator.
std::string utf8ToUtf16le(const std::string& text);

// Appends the UTF-16LE form of a UTF-8 text, with a 0 unit when asked, at
// the buffer's cursor; returns the bytes written.
uint32_t putUtf16le(NetBuf& buf, const std::string& text, bool withTerminator);

}  // namespace vexo
