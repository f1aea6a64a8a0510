#include "wire/w2s.h"

#include "runtime/error_util.h"
#include "runtime/utf8.h"
#include "wire/free_deleter.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace vexo {
namespace {

unsigned short swapped(unsigned short unit)
{
    return static_cast<unsigned short>((unit >> 8) | (unit << 8));
}

}  // namespace

unsigned short* A2U(const char* text, int byteOrder)
{
    const size_t n = std::strlen(text) + 1;  // the NUL becomes the 0 unit
    unichar* units = nullptr;
    size_t count = 0;
    if (utf8ToUcs2(reinterpret_cast<const unsigned char*>(text), n, &units, &count, byteOrder) != 0)
        throw SystemException(__FILE__, __LINE__, "A2U Out of Memory", 0);
    return units;
}

UString A2UString(const char* text, int byteOrder)
{
    std::unique_ptr<unsigned short, wire::FreeDeleter> units(A2U(text, byteOrder));
    const unsigned short* p = units.get();
    size_t length = 0;
    while (p[length] != 0)
        ++length;
    return UString(p, length);
}

UString S2U(const std::string& text, int byteOrder)
{
    UString out;
    out.reserve(text.size());
    for (const char c : text) {
        auto unit = static_cast<unsigned short>(static_cast<short>(static_cast<signed char>(c)));
        out.push_back(byteOrder == 1 ? swapped(unit) : unit);
    }
    return out;
}

std::string U2S(const UString& text)
{
    std::string out;
    out.reserve(text.size());
    for (const unsigned short unit : text)
        out.push_back(static_cast<char>(unit & 0xFF));
    return out;
}

UString swapUnicodeBytes(const UString& text, int byteOrder)
{
    UString out(text);
    if (byteOrder == 1)
        for (auto& unit : out)
            unit = swapped(unit);
    return out;
}

std::string hexDumpText(const void* bytes, std::size_t count)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    const auto* p = static_cast<const unsigned char*>(bytes);
    std::string out;
    out.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 0x0F]);
        out.push_back(i != 0 && i % 16 == 0 ? '\n' : ' ');
    }
    return out;
}

bool isNullOrEmpty(const char* text)
{
    return text == nullptr || text[0] == '\0';
}

bool isAllZero(const void* bytes, std::size_t count)
{
    if (bytes == nullptr)
        return true;
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < count; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

}  // namespace vexo
