#include "tests/smb/support/smb_bytes.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "runtime/error_util.h"
#include "wire/netbuf.h"

namespace vexo::test {

std::string fromHex(std::string_view hex)
{
    std::string out;
    int high = -1;
    for (const char c : hex) {
        if (c == ' ' || c == '\n' || c == '\t' || c == '|' || c == '\r')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw std::invalid_argument("not a hex digit: " + std::string(1, c));
        const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<char>(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0)
        throw std::invalid_argument("odd number of hex digits");
    return out;
}

std::string hexDigitsIn(std::string_view output)
{
    std::string hex;
    for (const char c : output)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            hex.push_back(c);
    return fromHex(hex);
}

std::string toHex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::string dataOf(const NetBuf& buf)
{
    return std::string(reinterpret_cast<const char*>(buf.start()), buf.size());
}

void loadRaw(NetBuf& buf, const std::string& bytes)
{
    buf.reset();
    buf.setByteOrder(1);
    buf.putData(bytes.data(), bytes.size());
    buf.setCursor(4);
}

void loadReceived(NetBuf& buf, const std::string& smb)
{
    const auto n = static_cast<uint32_t>(smb.size());
    std::string framed;
    framed.push_back(0);
    framed.push_back(static_cast<char>((n >> 16) & 0xFF));
    framed.push_back(static_cast<char>((n >> 8) & 0xFF));
    framed.push_back(static_cast<char>(n & 0xFF));
    loadRaw(buf, framed + smb);
}

std::string framedAnswer(const std::string& smb, int lengthDelta, uint8_t type)
{
    const auto n = static_cast<uint32_t>(static_cast<int>(smb.size()) + lengthDelta);
    std::string out(1, static_cast<char>(type));
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    out.push_back(static_cast<char>((n >> 8) & 0xFF));
    out.push_back(static_cast<char>(n & 0xFF));
    return out + smb;
}

std::string smbOutcome(const std::function<void()>& call)
{
    char code[16];
    try {
        call();
    } catch (const SMBClientException& e) {
        std::snprintf(code, sizeof(code), e.rc() < 0 ? "0x%x" : "%d", static_cast<unsigned>(e.rc()));
        return std::string("client ") + code + ": " + e.what();
    } catch (const SMBException& e) {
        std::snprintf(code, sizeof(code), "0x%x", static_cast<unsigned>(e.rc()));
        return std::string("server ") + code + ": " + e.what();
    } catch (const NetBufException& e) {
        return std::string("netbuf: ") + e.what();
    } catch (const NetIFException& e) {
        return std::string("netif: ") + e.what();
    } catch (const KCryptException& e) {
        return std::string("kcrypt: ") + e.what();
    }
    return "ok";
}

std::string smbFixture(const std::string& dir, const std::string& name)
{
    std::ifstream in(dir + "/" + name + ".hex");
    if (!in)
        throw std::runtime_error("cannot read fixture " + dir + "/" + name + ".hex");
    // Lines starting with '#' say where the bytes come from.
    std::string text;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != '#')
            text += line;
    }
    return fromHex(text);
}

}  // namespace vexo::test
