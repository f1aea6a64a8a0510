#include "runtime/safe_util.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <ostream>

namespace vexo {

long safeStrnchr(const char* text, size_t size, int c)
{
    if (text == nullptr || size <= 1) {
        return -1;
    }
    const char ch = static_cast<char>(c);
    for (size_t i = 0; i < size - 1; ++i) {
        if (text[i] == ch) {
            return static_cast<long>(i);
        }
        if (text[i] == '\0') {
            break;
        }
    }
    return -1;
}

int safeStrncmp(const char* a, const char* b, size_t n)
{
    if (a != nullptr && b != nullptr) {
        return strncmp(a, b, n);
    }
    if (a == nullptr && b == nullptr) {
        return 0;
    }
    if (a == nullptr) {
        return *b != '\0' ? -1 : 0;
    }
    return *a != '\0' ? 1 : 0;
}

char* safeStrlcpy(char* dest, const char* src, size_t size)
{
    if (dest == nullptr) {
        return nullptr;
    }
    if (src == nullptr || size <= 1) {
        dest[0] = '\0';
        return dest;
    }
    size_t i = 0;
    for (; i < size - 1 && src[i] != '\0'; ++i) {
        dest[i] = src[i];
    }
    dest[i] = '\0';
    return dest;
}

char* safeStrdup(const char* text)
{
    return strdup(text == nullptr ? "" : text);
}

// The POSIX locale's classes, spelled out so that no locale setting and no
// table lookup can change them.
namespace {
bool inTable(int c) { return c >= -1 && c <= 255; }
bool isUpperAscii(int c) { return c >= 'A' && c <= 'Z'; }
bool isLowerAscii(int c) { return c >= 'a' && c <= 'z'; }
bool isDigitAscii(int c) { return c >= '0' && c <= '9'; }
bool isPrintAscii(int c) { return c >= 0x20 && c <= 0x7E; }
}  // namespace

bool safeIsspace(int c) { return inTable(c) && (c == ' ' || (c >= '\t' && c <= '\r')); }
bool safeIsalpha(int c) { return inTable(c) && (isUpperAscii(c) || isLowerAscii(c)); }
bool safeIsdigit(int c) { return inTable(c) && isDigitAscii(c); }
bool safeIsalnum(int c) { return safeIsalpha(c) || safeIsdigit(c); }
bool safeIscntrl(int c) { return inTable(c) && ((c >= 0 && c < 0x20) || c == 0x7F); }
bool safeIslower(int c) { return inTable(c) && isLowerAscii(c); }
bool safeIsupper(int c) { return inTable(c) && isUpperAscii(c); }
bool safeIsprint(int c) { return inTable(c) && isPrintAscii(c); }
bool safeIsgraph(int c) { return inTable(c) && isPrintAscii(c) && c != ' '; }
bool safeIspunct(int c) { return safeIsgraph(c) && !safeIsalnum(c); }
bool safeIsxdigit(int c)
{
    return inTable(c) && (isDigitAscii(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}
int safeToupper(int c) { return safeIslower(c) ? c - 'a' + 'A' : c; }
int safeTolower(int c) { return safeIsupper(c) ? c - 'A' + 'a' : c; }

bool safeIsDigitString(const char* text)
{
    if (text == nullptr || *text == '\0') {
        return false;
    }
    for (; *text != '\0'; ++text) {
        if (!isDigitAscii(static_cast<unsigned char>(*text))) {
            return false;
        }
    }
    return true;
}

char* cefEscape(char* buf, size_t size, const char* src)
{
    if (src == nullptr) {
        return nullptr;
    }
    size_t pos = 0;
    const size_t room = size - 1;
    for (; *src != '\0'; ++src) {
        const char c = *src;
        if (c == '=' || c == '\\' || c == '|') {
            if (pos >= room) {
                buf[pos] = '\0';
                return nullptr;
            }
            buf[pos++] = '\\';
        }
        if (pos >= room) {
            buf[pos] = '\0';
            return nullptr;
        }
        buf[pos++] = c;
    }
    buf[pos] = '\0';
    return buf;
}

uint8_t getU8(const void* p) { return *static_cast<const uint8_t*>(p); }

uint16_t getLE16(const void* p)
{
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t getLE32(const void* p)
{
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

uint16_t getBE16(const void* p)
{
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

uint32_t getBE32(const void* p)
{
    const auto* b = static_cast<const uint8_t*>(p);
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}

void putU8(void* p, uint32_t v) { *static_cast<uint8_t*>(p) = static_cast<uint8_t>(v); }

void putLE16(void* p, uint32_t v)
{
    auto* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}

void putLE32(void* p, uint32_t v)
{
    auto* b = static_cast<uint8_t*>(p);
    for (int i = 0; i < 4; ++i) {
        b[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

void putBE16(void* p, uint32_t v)
{
    auto* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v >> 8);
    b[1] = static_cast<uint8_t>(v);
}

void putBE32(void* p, uint32_t v)
{
    auto* b = static_cast<uint8_t*>(p);
    for (int i = 0; i < 4; ++i) {
        b[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
    }
}

void stringToLong(long& out, const std::string& text)
{
    out = 0;
    size_t start = 0;
    bool negative = false;
    if (!text.empty() && text[0] == '-') {
        negative = true;
        start = 1;
    }
    // Summed from the last digit to the first in unsigned arithmetic, so
    // the largest and the smallest 64-bit values come out exact.
    unsigned long sum = 0;
    unsigned long place = 1;
    for (size_t i = text.size(); i > start; --i) {
        const unsigned long digit = static_cast<unsigned long>(text[i - 1] - '0');
        sum += digit * place;
        place *= 10;
    }
    out = negative ? static_cast<long>(0UL - sum) : static_cast<long>(sum);
}

std::string longToString(long value)
{
    if (value == 0) {
        return "0";
    }
    // Work on the unsigned magnitude: negating the most negative value
    // in signed arithmetic would overflow.
    unsigned long magnitude = value < 0 ? 0UL - static_cast<unsigned long>(value)
                                        : static_cast<unsigned long>(value);
    char buf[24];
    size_t pos = sizeof(buf);
    while (magnitude != 0) {
        buf[--pos] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    }
    if (value < 0) {
        buf[--pos] = '-';
    }
    return std::string(buf + pos, sizeof(buf) - pos);
}

std::ostream& writeLong(std::ostream& os, long value) { return os << longToString(value); }

int hexDigitValue(int c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return 0;
}

void hexToBytes(const std::string& hex, uint8_t* out, size_t count, bool reversed)
{
    const size_t len = hex.size();
    auto digitAt = [&](size_t pos) { return pos < len ? hexDigitValue(hex[pos]) : 0; };
    for (size_t i = 0; i < count; ++i) {
        int high = 0;
        int low = 0;
        if (!reversed) {
            high = digitAt(2 * i);
            low = digitAt(2 * i + 1);
        } else {
            // Byte i is made of the characters at len-2-2i and len-1-2i;
            // positions before the start of the text read as '0'.
            const size_t back = 2 * i;
            low = back + 1 <= len ? hexDigitValue(hex[len - 1 - back]) : 0;
            high = back + 2 <= len ? hexDigitValue(hex[len - 2 - back]) : 0;
        }
        out[i] = static_cast<uint8_t>((high << 4) | low);
    }
}

void hexToBytesReversed(const std::string& hex, uint8_t* out, size_t count)
{
    hexToBytes(hex, out, count, true);
}

std::string bytesToHex(const uint8_t* bytes, size_t count, bool reversed)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out(2 * count, '0');
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = reversed ? bytes[count - 1 - i] : bytes[i];
        out[2 * i] = digits[b >> 4];
        out[2 * i + 1] = digits[b & 0x0F];
    }
    return out;
}

std::string bytesToHexReversed(const uint8_t* bytes, size_t count)
{
    return bytesToHex(bytes, count, true);
}

uint64_t littleEndianValue(const uint8_t* bytes, long count)
{
    if (count <= 0) {
        return 0;
    }
    const long n = count > 8 ? 8 : count;
    uint64_t value = 0;
    for (long i = n; i > 0; --i) {
        value = (value << 8) | bytes[i - 1];
    }
    return value;
}

std::string escapeHexPairs(const std::string& hex)
{
    std::string out;
    out.reserve(hex.size() + hex.size() / 2 + 1);
    for (size_t i = 0; i < hex.size(); i += 2) {
        out += '\\';
        out.append(hex, i, 2);
    }
    return out;
}

std::ostream& hexDump(std::ostream& os, const void* bytes, size_t count)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    char cell[24];
    for (size_t line = 0; line < count; line += 16) {
        const size_t n = count - line < 16 ? count - line : 16;
        std::string text = "\t ";
        snprintf(cell, sizeof(cell), "%08zx", line);
        text += cell;
        text += "   ";
        std::string column;
        for (size_t i = 0; i < n; ++i) {
            snprintf(cell, sizeof(cell), "%02x ", p[line + i]);
            column += cell;
        }
        column.resize(50, ' ');
        text += column;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t b = p[line + i];
            snprintf(cell, sizeof(cell), "%c ", (b >= 0x20 && b <= 0x7F) ? b : '.');
            text += cell;
        }
        text += ' ';
        os << text << '\n';
        os.flush();
    }
    os << '\n';
    os.flush();
    os << std::hex << std::setfill('0');
    return os;
}

int pollFd(int fd, int timeoutSecs, short events)
{
    struct pollfd pfd;
    int rc = 0;
    do {
        pfd.fd = fd;
        pfd.events = events;
        pfd.revents = 0;
        rc = poll(&pfd, 1, timeoutSecs * 1000);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        return -1;
    }
    if (rc == 0) {
        return 0;
    }
    if ((pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 || (pfd.revents & events) == 0) {
        errno = 0;
        return -1;
    }
    return 1;
}

int waitWritable(int fd, int timeoutSecs) { return pollFd(fd, timeoutSecs, POLLOUT); }
int waitReadable(int fd, int timeoutSecs) { return pollFd(fd, timeoutSecs, POLLIN); }

}  // namespace vexo
