// Shared pieces of the NETLOGON client's stubs and replies (netlogon*.cpp
// only): strings, the log channels, the guard that turns a reply too short
// for its fields into an RPCException.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/error_util.h"
#include "runtime/log.h"
#include "wire/netbuf.h"

namespace vexo::netlogon {

// "smb.rpc.netlogon" and its diagnostic companion.
LoggerPtr channel();
LoggerPtr diagChannel();

// An NDR conformant varying UTF-16 string with its terminating unit;
// with pad4 zero bytes up to a multiple of 4 follow.
void putString(NetBuf& buf, const std::string& text, bool pad4);
// Zero bytes up to a multiple of unit (the buffer's own align leaves what
// the storage held).
void pad(NetBuf& buf, uint32_t unit);
// A unique string: the buffer's next referent, then the string, padded
// to unit.
void putUniqueString(NetBuf& buf, const std::string& text, uint32_t unit = 4);
// The 4-byte little-endian form of a value.
std::string le32(uint32_t value);
uint32_t readLe32(const std::string& bytes, size_t offset);
// A text read from the wire without its trailing terminating units.
std::string withoutTerminator(std::string text);

// Runs body; a read past the end of a reply (NetBufException) becomes
// RPCException 0x6F7 "<operation> - malformed reply".
template <typename Body>
auto parseReply(const char* operation, Body&& body) -> decltype(body());
[[noreturn]] void malformedReply(const char* file, int line, const char* operation);

template <typename Body>
auto parseReply(const char* operation, Body&& body) -> decltype(body())
{
    try {
        return body();
    } catch (const NetBufException&) {
        malformedReply(__FILE__, __LINE__, operation);
    } catch (const BadDataException&) {
        malformedReply(__FILE__, __LINE__, operation);
    }
}

}  // namespace vexo::netlogon
