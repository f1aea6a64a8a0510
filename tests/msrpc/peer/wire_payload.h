// What crossed the wire in a capture: whether any TCP payload holds some
// bytes (a stub's UTF-16 name, say), to tell a clear stub from a sealed one.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>

#include "tests/smb/support/smb_bytes.h"
#include "tests/support/tshark.h"

namespace vexo::test {

inline std::string utf16Of(const std::string& ascii)
{
    std::string out;
    for (char c : ascii)
        out += std::string{c, '\0'};
    return out;
}

inline bool payloadsHold(TsharkCapture& wire, const std::string& bytes)
{
    const std::string needle = toHex(bytes);
    for (const auto& row : wire.fields({"tcp.payload"}, "tcp.len > 0")) {
        std::string hex = row[0];
        hex.erase(std::remove(hex.begin(), hex.end(), ':'), hex.end());
        std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::tolower(c); });
        if (hex.find(needle) != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace vexo::test
