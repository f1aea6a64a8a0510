// Small byte, text, hex and descriptor helpers shared by the whole core
// library. None of them logs or raises: failures come back as results.
//
// Character classes are those of the POSIX locale (the processes never
// change locale); every classifier answers false outside -1..255, so a
// negative `char` never indexes outside the C library's table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace vexo {

// Zero-terminated text helpers that accept null pointers.

// Index of `c` within the first `size - 1` bytes of `text` (stopping at its
// terminator), or -1. `size` must be at least 1.
long safeStrnchr(const char* text, size_t size, int c);
int safeStrncmp(const char* a, const char* b, size_t n);
// Copies at most size - 1 bytes and always terminates; returns `dest`.
char* safeStrlcpy(char* dest, const char* src, size_t size);
// malloc'ed copy (the caller frees it); null text gives ""; null on ENOMEM.
char* safeStrdup(const char* text);

bool safeIsspace(int c);
bool safeIsalnum(int c);
bool safeIsalpha(int c);
bool safeIscntrl(int c);
bool safeIsdigit(int c);
bool safeIslower(int c);
bool safeIsupper(int c);
bool safeIsgraph(int c);
bool safeIsprint(int c);
bool safeIspunct(int c);
bool safeIsxdigit(int c);
int safeToupper(int c);
int safeTolower(int c);
bool safeIsDigitString(const char* text);

// Copies `src` with a backslash before '=', '\\' and '|'. Returns `buf`, or
// null when `src` is null (buffer untouched) or when the escaped text does
// not fit (the buffer then holds what fitted, terminated). size >= 1.
char* cefEscape(char* buf, size_t size, const char* src);

// Byte order: reads return unsigned values, writes store the low bits.
uint8_t getU8(const void* p);
uint16_t getLE16(const void* p);
uint32_t getLE32(const void* p);
uint16_t getBE16(const void* p);
uint32_t getBE32(const void* p);
void putU8(void* p, uint32_t v);
void putLE16(void* p, uint32_t v);
void putLE32(void* p, uint32_t v);
void putBE16(void* p, uint32_t v);
void putBE32(void* p, uint32_t v);

// Decimal digits after an optional '-'; other characters are not detected
// (callers pass digit strings). Empty text or a lone '-' gives 0.
void stringToLong(long& out, const std::string& text);
std::string longToString(long value);
std::ostream& writeLong(std::ostream& os, long value);

// 0-15 for hex digits, 0 for anything else.
int hexDigitValue(int c);
// Writes `count` bytes. Normal order reads pairs from the start; reversed
// order reads pairs from the end. Neither reads past the text: missing
// digits count as 0.
void hexToBytes(const std::string& hex, uint8_t* out, size_t count, bool reversed = false);
void hexToBytesReversed(const std::string& hex, uint8_t* out, size_t count);
// Upper-case digits, high nibble first within each byte.
std::string bytesToHex(const uint8_t* bytes, size_t count, bool reversed = false);
std::string bytesToHexReversed(const uint8_t* bytes, size_t count);
uint64_t littleEndianValue(const uint8_t* bytes, long count);
// "abc" -> "\ab\c": binary values in LDAP search filters.
std::string escapeHexPairs(const std::string& hex);
// Offset, hex columns and characters, 16 bytes a line.
std::ostream& hexDump(std::ostream& os, const void* bytes, size_t count);

// 1 ready, 0 time-out, -1 failure. A descriptor that reports an error, a
// hang-up, an invalid descriptor or none of the requested events gives -1
// with errno 0. EINTR repeats the poll with the full time-out.
int pollFd(int fd, int timeoutSecs, short events);
int waitWritable(int fd, int timeoutSecs);
int waitReadable(int fd, int timeoutSecs);

}  // namespace vexo
