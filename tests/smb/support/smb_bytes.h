// Byte helpers of the SMB tests: hex texts to bytes and back, a NetBuf's
// data, a received message laid out as the framer leaves it, and the
// captured answers of the lab's DC (tests/fixtures/smb/).
#pragma once

#include <string>
#include <string_view>

namespace vexo {
class NetBuf;
}

namespace vexo::test {

// Hex digits to bytes; blanks, line ends and '|' are ignored.
std::string fromHex(std::string_view hex);
std::string toHex(std::string_view bytes);
// The buffer's data (not its linked buffers).
std::string dataOf(const NetBuf& buf);
// A received message as NBT::recv leaves it: the session header (type 0 and
// the length of `smb`) then `smb`, little-endian, cursor at 4.
void loadReceived(NetBuf& buf, const std::string& smb);
// The same with the session header given.
void loadRaw(NetBuf& buf, const std::string& bytes);
// The bytes of DIR/NAME.hex (tests/fixtures/smb/: hex, '#' lines are
// comments).
std::string smbFixture(const std::string& dir, const std::string& name);

}  // namespace vexo::test
