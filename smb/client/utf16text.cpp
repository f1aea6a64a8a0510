#include "smb/client/utf16text.h"

#include <iconv.h>

#include <cerrno>

#include "runtime/error_util.h"
#include "wire/netbuf.h"

namespace vexo {

namespace {

class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(::iconv_open(to, from))
    {
        if (m_cd == reinterpret_cast<iconv_t>(-1))
            throwOsCallFailed(__FILE__, __LINE__, errno);
    }
    ~Converter() { ::iconv_close(m_cd); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts all of in; on a sequence that is no character appends
    // `replacement` and skips `skip` input bytes.
    std::string run(const char* in, std::size_t length, const std::string& replacement, std::size_t skip)
    {
        std::string out;
        char chunk[256];
        char* from = const_cast<char*>(in);
        std::size_t left = length;
        while (left > 0) {
            char* to = chunk;
            std::size_t room = sizeof(chunk);
            const std::size_t rc = ::iconv(m_cd, &from, &left, &to, &room);
            out.append(chunk, static_cast<std::size_t>(to - chunk));
            if (rc != static_cast<std::size_t>(-1))
                continue;
            if (errno == E2BIG)
                continue;
            // EILSEQ or EINVAL (a sequence cut off at the end).
            out += replacement;
            const std::size_t n = left < skip ? left : skip;
            from += n;
            left -= n;
        }
        return out;
    }

private:
    iconv_t m_cd;
};

}  // namespace

std::string utf16leToUtf8(const uint8_t* bytes, std::size_t units)
{
    if (units == 0)
        return {};
    Converter c("UTF-8", "UTF-16LE");
    return c.run(reinterpret_cast<const char*>(bytes), units * 2, "\xEF\xBF\xBD", 2);
}

std::string utf8ToUtf16le(const std::string& text)
{
    if (text.empty())
        return {};
    Converter c("UTF-16LE", "UTF-8");
    return c.run(text.data(), text.size(), std::string("\xFD\xFF", 2), 1);
}

uint32_t putUtf16le(NetBuf& buf, const std::string& text, bool withTerminator)
{
    std::string units = utf8ToUtf16le(text);
    if (withTerminator)
        units.append(2, '\0');
    buf.putData(units.data(), units.size());
    return static_cast<uint32_t>(units.size());
}

}  // namespace vexo
