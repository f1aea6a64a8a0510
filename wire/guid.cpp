#include "wire/guid.h"

#include "runtime/error_util.h"
#include "runtime/safe_util.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <new>

namespace vexo {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";



// Messages are formatted into a 512-byte area, so they hold at most 511
// characters; the quoted text is never taken as a format.
std::string cut511(std::string text)
{
    if (text.size() > 511)
        text.resize(511);
    return text;
}

}  // namespace

class GuidListImpl {
public:
    std::list<GuidBytes> items;
};

Guid::Guid(const std::string& text)
    : m_bytes(text.size() == 32 ? guidFromString(text) : guidFromExtendedDN(text))
{
}

Guid Guid::fromBinary(const std::string& bytes)
{
    GuidBytes g;
    std::memcpy(g.b, bytes.data(), std::min<std::size_t>(16, bytes.size()));
    return Guid(g);
}

bool Guid::isNull() const noexcept
{
    return m_bytes == GuidBytes{};
}

std::string Guid::toString() const
{
    return guidToString(m_bytes);
}

std::string Guid::toHex() const
{
    return guidToHex(m_bytes);
}

std::string Guid::toExtendedDN() const
{
    return guidToExtendedDN(m_bytes);
}

std::string swapGuidText(const std::string& text)
{
    if (text.size() < 18)
        return text;
    static constexpr int from[18] = {6, 7, 4, 5, 2, 3, 0, 1, 8, 11, 12, 9, 10, 13, 16, 17, 14, 15};
    std::string out(text);
    for (int i = 0; i < 18; ++i)
        out[i] = text[from[i]];
    return out;
}

std::string guidToHex(const GuidBytes& guid)
{
    std::string out;
    out.reserve(32);
    for (const uint8_t byte : guid.b) {
        out.push_back(kHexDigits[byte >> 4]);
        out.push_back(kHexDigits[byte & 0x0F]);
    }
    return out;
}

std::string guidToString(const GuidBytes& guid)
{
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out.push_back('-');
        out.push_back(kHexDigits[guid.b[i] >> 4]);
        out.push_back(kHexDigits[guid.b[i] & 0x0F]);
    }
    return swapGuidText(out);
}

std::string guidToExtendedDN(const GuidBytes& guid)
{
    return "<GUID=" + guidToHex(guid) + ">";
}

GuidBytes guidFromString(const std::string& input)
{
    // Plain hexadecimal text (the common case) is read in place.
    const bool display = input.find('-') != std::string::npos;
    const std::string swapped = display ? swapGuidText(input) : std::string();
    const std::string& text = display ? swapped : input;
    auto at = [&text](std::size_t pos) -> char { return pos < text.size() ? text[pos] : '\0'; };
    GuidBytes g;
    std::size_t skip = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        std::size_t pos = 2 * i + skip;
        if (at(pos) == '-') {
            ++skip;
            ++pos;
        }
        const int hi = hexDigitValue(at(pos));
        const int lo = hexDigitValue(at(pos + 1));
        g.b[i] = static_cast<uint8_t>(16 * hi + lo);
    }
    return g;
}

GuidBytes guidFromExtendedDN(const std::string& text)
{
    bool ok = text.size() > 38 && text.compare(0, 6, "<GUID=") == 0 && text[38] == '>';
    GuidBytes g;
    for (std::size_t i = 0; ok && i < 16; ++i) {
        const char hi = text[6 + 2 * i];
        const char lo = text[7 + 2 * i];
        if (!safeIsxdigit(hi) || !safeIsxdigit(lo)) {
            ok = false;
            break;
        }
        g.b[i] = static_cast<uint8_t>(16 * hexDigitValue(hi) + hexDigitValue(lo));
    }
    if (!ok)
        throw BadDataException(__FILE__, __LINE__, cut511(text + " not extended DN"), 0);
    return g;
}

bool isGuidString(const char* text)
{
    if (text == nullptr || std::strlen(text) != 36)
        return false;
    for (int i = 0; i < 36; ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !safeIsxdigit(text[i]))
            return false;
    }
    return true;
}

GuidList::GuidList() : m_impl(std::make_shared<GuidListImpl>()) {}

GuidList::GuidList(const void* records, int32_t byteLength) : GuidList()
{
    const auto* p = static_cast<const uint8_t*>(records);
    for (int32_t i = 0; p != nullptr && i < byteLength / 16; ++i) {
        GuidBytes g;
        std::memcpy(g.b, p + 16 * i, 16);
        m_impl->items.push_back(g);
    }
}

GuidList& GuidList::add(const Guid& guid)
{
    for (const auto& item : m_impl->items)
        if (item == guid.bytes())
            return *this;
    m_impl->items.push_back(guid.bytes());
    return *this;
}

std::size_t GuidList::size() const
{
    return m_impl ? m_impl->items.size() : 0;
}

GuidBytes* GuidList::toArray() const
{
    if (!m_impl || m_impl->items.empty())
        return nullptr;
    auto* out = static_cast<GuidBytes*>(std::malloc(m_impl->items.size() * sizeof(GuidBytes)));
    if (out == nullptr)
        throw std::bad_alloc();
    std::size_t i = 0;
    for (const auto& item : m_impl->items)
        out[i++] = item;
    return out;
}

}  // namespace vexo
