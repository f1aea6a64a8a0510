#include "crypto/utf16le.h"

#include <string.h>

namespace vexo {

std::string utf16le(const UString& units)
{
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (const unsigned short unit : units) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

std::string utf16le(const std::string& text)
{
    UString units = A2UString(text.c_str(), 0);
    std::string bytes = utf16le(units);
    if (!units.empty()) {
        explicit_bzero(units.data(), units.size() * sizeof(units[0]));
    }
    return bytes;
}

}  // namespace vexo
