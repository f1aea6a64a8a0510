#include "audit/audit_escape.h"

#include <cstring>

namespace vexo {
namespace {

const char kHex[] = "0123456789ABCDEF";

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The escape of one byte into out (at most 4 bytes); returns its length.
std::size_t escapeByte(unsigned char c, bool fieldChars, char* out)
{
    if (c == '\n' || c == '\r') {
        out[0] = '\\';
        out[1] = c == '\n' ? 'n' : 'r';
        return 2;
    }
    if (isControl(c)) {
        out[0] = '\\';
        out[1] = 'x';
        out[2] = kHex[c >> 4];
        out[3] = kHex[c & 0x0F];
        return 4;
    }
    if (fieldChars && (c == '=' || c == '\\' || c == '|')) {
        out[0] = '\\';
        out[1] = static_cast<char>(c);
        return 2;
    }
    out[0] = static_cast<char>(c);
    return 1;
}

// The length of the well-formed UTF-8 sequence of two to four bytes at p,
// or 0 (Unicode's table of well-formed sequences: no overlong forms, no
// surrogates, nothing above U+10FFFF). A NUL never continues a sequence.
std::size_t utf8SequenceLength(const unsigned char* p)
{
    auto tail = [](unsigned char c, unsigned char low = 0x80, unsigned char high = 0xBF) {
        return c >= low && c <= high;
    };
    const unsigned char c = p[0];
    if (c >= 0xC2 && c <= 0xDF)
        return tail(p[1]) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned char low = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = c == 0xED ? 0x9F : 0xBF;
        return tail(p[1], low, high) && tail(p[2]) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned char low = c == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = c == 0xF4 ? 0x8F : 0xBF;
        return tail(p[1], low, high) && tail(p[2]) && tail(p[3]) ? 4 : 0;
    }
    return 0;
}

// The escape of the unit at src into out (at most 4 bytes): a whole UTF-8
// character as it is, one byte otherwise, a byte that starts no well-formed
// character escaped like a control byte. Sets *consumed to the bytes taken.
std::size_t escapeUnit(const char* src, bool fieldChars, char* out, std::size_t* consumed)
{
    const auto* p = reinterpret_cast<const unsigned char*>(src);
    *consumed = 1;
    if (p[0] < 0x80)
        return escapeByte(p[0], fieldChars, out);
    if (std::size_t n = utf8SequenceLength(p); n > 0) {
        std::memcpy(out, src, n);
        *consumed = n;
        return n;
    }
    out[0] = '\\';
    out[1] = 'x';
    out[2] = kHex[p[0] >> 4];
    out[3] = kHex[p[0] & 0x0F];
    return 4;
}

std::string escapeString(const char* src, bool fieldChars)
{
    if (src == nullptr)
        return "(null)";
    std::string out;
    out.reserve(std::strlen(src));
    char piece[4];
    std::size_t consumed = 0;
    for (const char* p = src; *p != '\0'; p += consumed)
        out.append(piece, escapeUnit(p, fieldChars, piece, &consumed));
    return out;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

char* auditEscape(char* buf, std::size_t size, const char* src)
{
    if (src == nullptr)
        return nullptr;
    std::size_t used = 0;
    char piece[4];
    std::size_t consumed = 0;
    for (const char* p = src; *p != '\0'; p += consumed) {
        std::size_t n = escapeUnit(p, true, piece, &consumed);
        if (used + n + 1 > size) {
            buf[used] = '\0';
            return nullptr;
        }
        std::memcpy(buf + used, piece, n);
        used += n;
    }
    buf[used] = '\0';
    return buf;
}

std::string auditEscape(const char* src) { return escapeString(src, true); }

std::string auditEscapeControls(const char* src) { return escapeString(src, false); }

bool auditUnescape(const std::string& text, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (++i >= text.size())
            return false;
        switch (text[i]) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case '=': case '\\': case '|': out.push_back(text[i]); break;
        case 'x': {
            if (i + 2 >= text.size())
                return false;
            int hi = hexValue(text[i + 1]);
            int lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

}  // namespace vexo
