// Cryptographic helpers built on the Kerberos library's cryptography,
// called without a library context.
#pragma once

#include <cstddef>
#include <string>

namespace vexo {

// The 16-byte MD4 digest of the bytes. Announced to the FIPS algorithm
// hook as "MD4" unless usage is 101 (the NT hash of a password). Raises
// KerberosException "NTLM password hash failed" with the library's code.
std::string md4Hash(const void* data, size_t length, int usage);

}  // namespace vexo
