// Checks of log-line shapes without std::regex (GCC 12 warns inside it at
// -O1 with sanitizers).
#pragma once

#include <cctype>
#include <string>
#include <vector>

namespace vexo::test {

// `shape` spells the expected text: 'd' is any digit, 's' a '+' or '-',
// every other character stands for itself.
inline bool matchesShape(const std::string& text, const std::string& shape)
{
    if (text.size() != shape.size()) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const char want = shape[i];
        const char got = text[i];
        const bool ok = want == 'd'   ? isdigit(static_cast<unsigned char>(got)) != 0
                        : want == 's' ? (got == '+' || got == '-')
                                      : got == want;
        if (!ok) {
            return false;
        }
    }
    return true;
}

// The shape of the log-file prefix date: "YYYY-MM-DD hh:mm:ss +zzzz ".
inline const std::string& datePrefixShape()
{
    static const std::string shape = "dddd-dd-dd dd:dd:dd sdddd ";
    return shape;
}

// The numbers N of every "rec NNNNNN" in the text, in order.
inline std::vector<int> recordNumbers(const std::string& text)
{
    std::vector<int> out;
    size_t pos = 0;
    while ((pos = text.find("rec ", pos)) != std::string::npos) {
        pos += 4;
        if (pos + 6 <= text.size() && matchesShape(text.substr(pos, 6), "dddddd")) {
            out.push_back(std::stoi(text.substr(pos, 6)));
            pos += 6;
        }
    }
    return out;
}

}  // namespace vexo::test
