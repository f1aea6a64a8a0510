// The names hostprobe sends to DNS servers: the domain operand and the
// --servername value are checked before any check runs.
#pragma once

#include <string>

namespace vexo {

// True when the text can be a DNS host or domain name: letters, digits,
// "-", "_" and ".", labels of 1 to 63 bytes, at most 253 bytes in all (one
// trailing "." allowed).
bool isDnsName(const std::string& name);

}  // namespace vexo
