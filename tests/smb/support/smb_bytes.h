// Byte helpers of the SMB tests: hex texts to bytes and back, a NetBuf's
// data, a received message laid out as the framer leaves it, and the
// captured answers of the lab's DC (tests/fixtures/smb/).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vexo {
class NetBuf;
}

namespace vexo::test {

// Hex digits to bytes; blanks, line ends and '|' are ignored.
std::string fromHex(std::string_view hex);
std::string toHex(std::string_view bytes);
// The bytes written as hex in a tool's output, every other character
// skipped (the openssl command line's "HMAC-..." or "KBKDF" lines).
std::string hexDigitsIn(std::string_view output);
// The buffer's data (not its linked buffers).
std::string dataOf(const NetBuf& buf);
// A received message as NBT::recv leaves it: the session header (type 0 and
// the length of `smb`) then `smb`, little-endian, cursor at 4.
void loadReceived(NetBuf& buf, const std::string& smb);
// The same with the session header given.
void loadRaw(NetBuf& buf, const std::string& bytes);
// `smb` behind a session header of type `type` whose length is the size of
// `smb` plus `lengthDelta`.
std::string framedAnswer(const std::string& smb, int lengthDelta = 0, uint8_t type = 0);
// What a call raises, for tables of cases: "client CODE: text"
// (SMBClientException; codes above 0x7FFFFFFF in hex), "server 0xCODE:
// text" (SMBException), "netbuf: text" (NetBufException), "netif: text"
// (NetIFException), "kcrypt: text" (KCryptException), "ok" when nothing.
std::string smbOutcome(const std::function<void()>& call);
// The bytes of DIR/NAME.hex (tests/fixtures/smb/: hex, '#' lines are
// comments).
std::string smbFixture(const std::string& dir, const std::string& name);

}  // namespace vexo::test
