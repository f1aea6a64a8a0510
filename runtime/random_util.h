// The system's random bytes (from the Kerberos library's generator), machine
// passwords with character-class rules, and crypt salts. Channel
// "util.random".
#pragma once

#include <cstddef>
#include <string>

namespace vexo {

// Where the bytes come from: the Kerberos layer, which sits above the
// runtime, installs the library's generator when the program starts. The
// source returns exactly `length` bytes or throws.
using RandomSource = std::string (*)(size_t length);
void setRandomSource(RandomSource source);

// Exactly `length` random bytes. Raises KerberosException when the library
// cannot make them (or no Kerberos context can be opened), and when no
// source is installed.
std::string Generate(size_t length);
// The same bytes into a caller's string (replaced) or buffer.
inline void Generate(std::string& out, size_t length) { out = Generate(length); }
void Generate(unsigned char* buffer, size_t count);

// A password of `length` characters from '!' to '|' that holds the classes of
// "agentrix.random.password.complexity.pattern" (1 upper, 2 lower, 4 digit,
// 8 punctuation), drawn at most "agentrix.random.password.generate.try"
// times; the last draw when none meets them, "" when nothing was drawn.
std::string Printable(size_t length);

// Printable(length); 0 draws the length from the configured range
// ("agentrix.random.password.length.min"/".max", 15 and 21 by default).
std::string newPasswordSize(size_t length);
std::string newPasswordSize();

// Crypt salt schemes: 7 is "$1$" (MD5, 8 characters), -202 is "$5$"
// (SHA-256, 16 characters); 511 matches neither.
constexpr int CRYPT_MD5 = 7;
constexpr int CRYPT_SHA256 = -202;
constexpr int CRYPT_UNKNOWN = 511;

// Prefix, random salt characters and "$"; "" for an unknown type.
std::string generateCryptSalt(int type);
std::string md5CryptSalt();
std::string sha256CryptSalt();
// The scheme a salt text belongs to, or 511 (also for whole hash texts).
int cryptHashType(const std::string& salt);

}  // namespace vexo
