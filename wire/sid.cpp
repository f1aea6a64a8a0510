#include "wire/sid.h"

#include "runtime/ulkexcept.h"
#include "runtime/error_util.h"
#include "runtime/safe_util.h"
#include "runtime/log.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace vexo {

const char* const WELL_KNOWN_SIDS[WELL_KNOWN_SID_COUNT] = {
    "S-1-0",      "S-1-0-0",      "S-1-1",      "S-1-1-0",      "S-1-2",        "S-1-2-0",
    "S-1-2-1",    "S-1-3",        "S-1-3-0",    "S-1-3-1",      "S-1-3-2",      "S-1-3-3",
    "S-1-3-4",    "S-1-4",        "S-1-5",      "S-1-5-1",      "S-1-5-2",      "S-1-5-3",
    "S-1-5-4",    "S-1-5-6",      "S-1-5-7",    "S-1-5-8",      "S-1-5-9",      "S-1-5-10",
    "S-1-5-11",   "S-1-5-12",     "S-1-5-13",   "S-1-5-14",     "S-1-5-15",     "S-1-5-18",
    "S-1-5-19",   "S-1-5-20",     "S-1-5-21-0-0-0-496", "S-1-5-21-0-0-0-497", "S-1-5-33", "S-1-5-65-1",
    "S-1-5-83-0", "S-1-5-84-0-0-0-0-0", "S-1-5-113", "S-1-5-114", "S-1-5-1000", "S-1-15-2-1",
    "S-1-5-80",   "S-1-5-80-0",   "S-1-18-1",   "S-1-18-2",
};

namespace {

constexpr int kSidParseError = 1004;
constexpr std::size_t kMaxMsSubAuthorities = 15;
constexpr std::size_t kMaxSidBytes = 8 + 4 * kMaxMsSubAuthorities;
// The widths of the binary form's fields: a value beyond one would be
// stored cut, as another identity.
constexpr unsigned long long kMaxRevision = 0xFF;
constexpr unsigned long long kMaxAuthority = 0xFFFFFFFFFFFFULL;
constexpr unsigned long long kMaxSubAuthority = 0xFFFFFFFFULL;

LoggerPtr sidLog()
{
    return Logger::GetThreadPrivateLogger("util.sid");
}

// Messages are formatted into 512 bytes; the quoted text is an argument.
std::string message(const char* format, const std::string& text)
{
    char buf[512];
    std::snprintf(buf, sizeof(buf), format, text.c_str());
    return buf;
}

[[noreturn]] void parseError(const std::string& text)
{
    throw BaseException(__FILE__, __LINE__, text, kSidParseError);
}

// Reads an unsigned number at pos in the given base, then moves past the
// digits and past one following backslash or '-'. No number reads as 0.
// 64 bits wide on every target, so that a value too large for its field is
// seen as such (a negative or overflowing number reads as a huge one).
unsigned long long readNumber(const std::string& text, std::size_t& pos, int base)
{
    if (pos >= text.size())
        return 0;
    const char* start = text.c_str() + pos;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(start, &end, base);
    pos += static_cast<std::size_t>(end - start);
    if (pos < text.size() && (text[pos] == '\\' || text[pos] == '-'))
        ++pos;
    return value;
}


std::string lowerHex(const std::string& bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

bool allPrintable(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0x20 && b <= 0x7E;
    });
}

void putLE32(std::string& binary, std::size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        binary[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint8_t byteAt(const std::string& binary, std::size_t offset)
{
    return offset < binary.size() ? static_cast<uint8_t>(binary[offset]) : 0;
}

// Sub-authorities whose four bytes are all present, at most the count and 15.
std::size_t presentSubAuthorities(const std::string& binary)
{
    const std::size_t count = byteAt(binary, 1);
    const std::size_t whole = binary.size() > 8 ? (binary.size() - 8) / 4 : 0;
    return std::min({count, whole, kMaxMsSubAuthorities});
}

// The 48-bit big-endian identifier authority (missing bytes read as 0).
uint64_t authorityOf(const std::string& binary)
{
    uint64_t value = 0;
    for (std::size_t offset = 2; offset < 8; ++offset)
        value = (value << 8) | byteAt(binary, offset);
    return value;
}

// Decimal below 2^32 - 1, else "0x" and lower-case hexadecimal, as Samba
// prints it.
std::string authorityText(const std::string& binary)
{
    const uint64_t value = authorityOf(binary);
    if (value < 0xFFFFFFFFULL)
        return std::to_string(value);
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value));
    return buf;
}

uint32_t subAuthorityAt(const std::string& binary, std::size_t index)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | byteAt(binary, 8 + 4 * index + i);
    return value;
}

int base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool isBase64Space(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

int base64Decode(const char* text, unsigned char* out, std::size_t capacity)
{
    std::size_t written = 0;
    int quantum[4] = {};
    int filled = 0;
    auto emit = [&](int bytes) {
        if (capacity - written < static_cast<std::size_t>(bytes))
            return false;
        const uint32_t bits = (static_cast<uint32_t>(quantum[0]) << 18) | (static_cast<uint32_t>(quantum[1]) << 12) |
                              (static_cast<uint32_t>(quantum[2]) << 6) | static_cast<uint32_t>(quantum[3]);
        for (int i = 0; i < bytes; ++i)
            out[written++] = static_cast<unsigned char>(bits >> (16 - 8 * i));
        return true;
    };
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    for (; *p != 0 && *p != '='; ++p) {
        if (isBase64Space(*p))
            continue;
        const int value = base64Value(*p);
        if (value < 0)
            return -1;
        quantum[filled++] = value;
        if (filled == 4) {
            if (!emit(3))
                return -1;
            filled = 0;
        }
    }
    if (*p != '=')
        return filled == 0 ? static_cast<int>(written) : -1;
    // Padding may not stand in the first two places of a quantum, and the
    // bits it leaves unused must be zero.
    if (filled < 2)
        return -1;
    ++p;
    if (filled == 2) {
        while (*p != 0 && isBase64Space(*p))
            ++p;
        if (*p != '=')
            return -1;
        ++p;
    }
    for (; *p != 0; ++p)
        if (!isBase64Space(*p))
            return -1;
    const int unusedBits = filled == 2 ? (quantum[1] & 0x0F) : (quantum[2] & 0x03);
    if (unusedBits != 0)
        return -1;
    quantum[filled] = 0;
    if (filled == 2)
        quantum[2] = 0;
    quantum[3] = 0;
    return emit(filled - 1) ? static_cast<int>(written) : -1;
}

SID::SID()
{
    clear();
}

SID::SID(const std::string& text)
{
    clear();
    if (text.empty())
        return;
    try {
        if (text.compare(0, 2, "S-") == 0) {
            fromMSString(text);
        } else if (text.find("<SID=") != std::string::npos) {
            fromDN(text);
        } else if (text[0] == '\\') {
            fromEscapedString(text);
        } else if (text[0] == 'A') {
            fromB64String(text);
        } else if (text[0] == '\x01') {
            setBinary(text.data(), text.size());
        } else if (text.find("<GUID=") == std::string::npos) {
            const std::string shown = allPrintable(text) ? text : lowerHex(text);
            VEXO_LOG(sidLog(), Logger::ERROR, "Bad SID string: %s", shown.c_str());
        }
    } catch (const BaseException& e) {
        VEXO_LOG(sidLog(), Logger::DEBUG, "SID(): Invalid SID string: %s %s", text.c_str(), e.what());
        clear();
    }
}

SID::~SID() = default;

void SID::clear()
{
    m_binary.clear();
    m_binary.reserve(kMaxSidBytes);
}

bool SID::setBinary(const void* bytes, std::size_t length)
{
    clear();
    if (bytes == nullptr || length <= 1)
        return false;
    const auto* p = static_cast<const unsigned char*>(bytes);
    const std::size_t needed = 8 + 4 * static_cast<std::size_t>(p[1]);
    if (length < needed)
        return false;
    m_binary.assign(reinterpret_cast<const char*>(p), needed);
    return true;
}

void SID::requireNotNull() const
{
    if (m_binary.empty())
        throw BadDataException(__FILE__, __LINE__, "SID is Null", 0);
}

const std::string& SID::getBinary() const
{
    requireNotNull();
    return m_binary;
}

void SID::fromMSString(const std::string& text)
{
    VEXO_LOG(sidLog(), Logger::TRACE, "SID::fromMSString - %s", text.c_str());
    clear();
    if (text.empty()) {
        VEXO_LOG(sidLog(), Logger::WARN, "Empty sid string supplied for MS style SID string");
        return;
    }
    if (text.size() < 5) {
        char buf[512];
        std::snprintf(buf, sizeof(buf), "Sid too short: (%ld) %s", static_cast<long>(text.size()), text.c_str());
        parseError(buf);
    }
    if (text.compare(0, 2, "S-") != 0)
        parseError(message("Bad SID prefix: %s", text));
    std::size_t pos = 2;
    const unsigned long long revision = readNumber(text, pos, 10);
    if (revision > kMaxRevision || (revision != 1 && revision != std::strtoul(SID_SYNTHETIC_REVISION, nullptr, 0)))
        parseError(message("Unknown SID revision: %s", text));
    // Printed in hexadecimal from 2^32 - 1 on (as Samba writes it), so read
    // that form back too.
    const bool hexAuthority = text.compare(pos, 2, "0x") == 0 || text.compare(pos, 2, "0X") == 0;
    const unsigned long long authority = readNumber(text, pos, hexAuthority ? 16 : 10);
    if (authority > kMaxAuthority)
        parseError(message("SID identifier authority out of range: %s", text));
    const std::size_t count =
        1 + static_cast<std::size_t>(std::count(text.begin() + static_cast<long>(std::min(pos, text.size())),
                                                text.end(), '-'));
    if (count > kMaxMsSubAuthorities)
        parseError(message("Too many SID sub-authorities: %s", text));
    m_binary.assign(8 + 4 * count, '\0');
    m_binary[0] = static_cast<char>(revision);
    m_binary[1] = static_cast<char>(count);
    for (int i = 0; i < 6; ++i)
        m_binary[7 - i] = static_cast<char>((authority >> (8 * i)) & 0xFF);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned long long value = readNumber(text, pos, 10);
        if (value > kMaxSubAuthority) {
            clear();
            parseError(message("SID sub-authority out of range: %s", text));
        }
        putLE32(m_binary, 8 + 4 * i, static_cast<uint32_t>(value));
    }
}

void SID::fromEscapedString(const std::string& text)
{
    VEXO_LOG(sidLog(), Logger::TRACE, "SID::fromEscString - %s", text.c_str());
    if (text.empty() || text[0] != '\\')
        parseError("Escape SID must start with a '\\'");
    if (text.size() % 3 != 0) {
        char buf[512];
        std::snprintf(buf, sizeof(buf), "Escape SID length must be a factor of three: (length=%ld)",
                      static_cast<long>(text.size()));
        parseError(buf);
    }
    std::string bytes;
    std::size_t pos = 1;
    for (std::size_t i = 0; i < text.size() / 3; ++i)
        bytes.push_back(static_cast<char>(readNumber(text, pos, 16) & 0xFF));
    if (!setBinary(bytes.data(), bytes.size()))
        parseError("SID cannot be extracted");
}

void SID::fromB64String(const std::string& text)
{
    VEXO_LOG(sidLog(), Logger::TRACE, "SID::fromB54String - %s", text.c_str());
    if (text.empty() || text[0] != 'A' || text.find("==") == std::string::npos)
        parseError("Base 64 SID must start with a 'A' and end with '=='");
    unsigned char decoded[1024];
    const int n = base64Decode(text.c_str(), decoded, sizeof(decoded));
    if (n < 0)
        parseError("Base 64 conversion failed");
    if (!setBinary(decoded, static_cast<std::size_t>(n)))
        parseError("SID cannot be extracted");
}

void SID::fromDN(const std::string& text)
{
    clear();
    const std::size_t start = text.find("<SID=");
    const std::size_t end = start == std::string::npos ? std::string::npos : text.find('>', start);
    if (end == std::string::npos)
        parseError(message("SID: Bad extended DN: %s", text));
    const std::size_t first = start + 5;
    const std::size_t pairs = (end - first) / 2;
    for (std::size_t i = 0; i < pairs; ++i) {
        const int hi = hexDigitValue(text[first + 2 * i]);
        const int lo = hexDigitValue(text[first + 2 * i + 1]);
        m_binary.push_back(static_cast<char>(hi * 16 + lo));
    }
}

std::string SID::toString() const
{
    if (m_binary.empty())
        return "<NULL>";
    std::string out = "S-" + std::to_string(byteAt(m_binary, 0)) + "-" + authorityText(m_binary);
    const std::size_t count = presentSubAuthorities(m_binary);
    for (std::size_t i = 0; i < count; ++i)
        out += "-" + std::to_string(subAuthorityAt(m_binary, i));
    return out;
}

std::string SID::toEscapedString() const
{
    requireNotNull();
    std::string out;
    out.reserve(m_binary.size() * 3);
    const std::string hex = lowerHex(m_binary);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        out.push_back('\\');
        out.append(hex, i, 2);
    }
    return out;
}

std::string SID::toDN() const
{
    return "<SID=" + (allPrintable(m_binary) ? m_binary : lowerHex(m_binary)) + ">";
}

SID SID::domainSID() const
{
    requireNotNull();
    SID result;
    const std::size_t count = byteAt(m_binary, 1);
    const bool domain = byteAt(m_binary, 0) == 1 && authorityOf(m_binary) == 5 && byteAt(m_binary, 8) == 21 &&
                        count >= 4 && m_binary.size() == 8 + 4 * count;
    if (!domain)
        return result;
    result.m_binary = m_binary.substr(0, 8 + 4 * (count - 1));
    result.m_binary[1] = static_cast<char>(count - 1);
    VEXO_LOG(sidLog(), Logger::TRACE, "Domain SID of %s is %s", toString().c_str(), result.toString().c_str());
    return result;
}

bool SID::isDomainSID() const
{
    return toString().rfind(SID_DOMAIN_PREFIX, 0) == 0;
}

bool SID::isWellKnown() const
{
    std::string text = toString();
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    const auto last = text.find_last_not_of(" \t\r\n\v\f");
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    auto startsWithNoCase = [&text](const char* prefix) {
        const std::size_t n = std::strlen(prefix);
        return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
    };
    if (startsWithNoCase(SID_BUILTIN_PREFIX) || startsWithNoCase(SID_LOGON_PREFIX))
        return true;
    return std::any_of(std::begin(WELL_KNOWN_SIDS), std::end(WELL_KNOWN_SIDS),
                       [&text](const char* known) { return text == known; });
}

uint32_t SID::getSubAuthority(unsigned index) const
{
    requireNotNull();
    if (index >= byteAt(m_binary, 1) || 8 + 4 * static_cast<std::size_t>(index) + 4 > m_binary.size())
        return 0;
    return subAuthorityAt(m_binary, index);
}

void SID::setSubAuthority(unsigned index, uint32_t value)
{
    requireNotNull();
    if (index > kMaxMsSubAuthorities - 1) {
        char buf[512];
        std::snprintf(buf, sizeof(buf), "setSubAuthority index must be less than %d",
                      static_cast<int>(kMaxMsSubAuthorities));
        parseError(buf);
    }
    std::size_t count = byteAt(m_binary, 1);
    if (index >= count)
        count = index + 1;
    if (m_binary.size() < 8 + 4 * count)
        m_binary.resize(8 + 4 * count, '\0');
    m_binary[1] = static_cast<char>(count);
    putLE32(m_binary, 8 + 4 * index, value);
}

}  // namespace vexo
