// The compressed-name reader of DNS replies.
#include "net/dnsutil_codec.h"

#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/string_util.h"
#include "wire/wire_fail.h"
#include "net/dns_logger.h"

#include <cstdio>

namespace vexo {

namespace {

// Bytes that would split the texts names travel in (cache values, saved
// controller lists: blanks, colons, commas) or that no host name holds.
bool forbiddenInName(unsigned char c) { return c <= 0x20 || c == 0x7F || c == ':' || c == ','; }

std::string finishName(const std::string& raw)
{
    const std::string name = trim(raw);
    if (name.size() > DNS_MAX_NAME)
        raiseBadData(__FILE__, __LINE__, "the length(%d) of name '%s' exceeds the DNS name size limit",
                     static_cast<int>(name.size()), name.c_str());
    for (const unsigned char c : name) {
        if (forbiddenInName(c))
            raiseBadData(__FILE__, __LINE__, "the name '%s' holds a character that no host name may hold",
                         printableName(name).c_str());
    }
    return name;
}

}  // namespace

std::string GetDnsName(NetBuf& source, NetBuf& message, int depth)
{
    const LoggerPtr logger = detail::dnsLogger();
    if (depth > DNS_MAX_POINTER_DEPTH) {
        VEXO_LOG(logger, Logger::WARN, "GetDnsName: recursive count reached max");
        message.dump(Logger::DEBUG);
        return std::string();
    }
    std::string result;
    for (;;) {
        const uint8_t length = source.getUint8();
        if (length == 0)
            break;
        if ((length & 0xC0) == 0xC0) {
            const uint8_t low = source.getUint8();
            const uint32_t offset = ((static_cast<uint32_t>(length) << 8) + low) & 0x3FFF;
            if (offset >= message.size()) {
                message.dump(Logger::DEBUG);
                throw NetBufException(__FILE__, __LINE__, "getDnsName - Attempt to access past end of data", 3);
            }
            if (offset == 0) {
                VEXO_LOG(logger, Logger::WARN, "GetDnsName: pointer is zero");
                message.dump(Logger::DEBUG);
                break;
            }
            const uint32_t previous = message.setCursor(offset);
            if (previous == offset + 2) {
                VEXO_LOG(logger, Logger::WARN, "GetDnsName: pointer is recursive: name %s",
                         result.empty() ? "empty" : result.c_str());
                message.dump(Logger::DEBUG);
                message.setCursor(previous);
                break;
            }
            std::string rest;
            try {
                rest = GetDnsName(message, message, depth + 1);
            } catch (...) {
                message.setCursor(previous);
                throw;
            }
            message.setCursor(previous);
            if (!result.empty())
                result += '.';
            result += rest;
            break;
        }
        if (length >= 64) {
            const uint64_t left = source.size() - source.cursorOffset();
            const std::string label = source.getBytes(length < left ? length : left);
            raiseBadData(__FILE__, __LINE__, "the length(%d) of label '%s' exceeds the DNS label size limit",
                         static_cast<int>(length), label.c_str());
        }
        if (!result.empty())
            result += '.';
        result += source.getBytes(length);
    }
    return finishName(result);
}

}  // namespace vexo
