// UTF-16 little-endian bytes of a text, the form NTLM and SAMR hash and
// carry passwords and names in.
#pragma once

#include <string>

#include "wire/w2s.h"

namespace vexo {

std::string utf16le(const UString& units);
// The UTF-8 text's units (A2UString) as bytes; the units' copy is wiped.
std::string utf16le(const std::string& text);

}  // namespace vexo
