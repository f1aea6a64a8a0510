// NBT framing over a socket double: the session header written in front of
// a request and the limit on its length, and a received message assembled
// from however many pieces the socket hands over.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "runtime/error_util.h"
#include "smb/utils/nbt.h"
#include "tests/smb/support/smb_bytes.h"
#include "tests/smb/support/socket_double.h"
#include "wire/netbuf.h"

namespace {

using vexo::NBT;
using vexo::NetBuf;
using vexo::NetIF;
using vexo::test::fromHex;
using vexo::test::SocketDouble;
using vexo::test::toHex;

// A connected double.
void connectDouble(SocketDouble& socket)
{
    // Both fields are set by hand, so no "connect" lands in the double's call log and tests can
    // compare that log exactly.
    socket.state = NetIF::Connected;
    socket.open = true;
}

// The NBTException a call raises, as "code: text".
template <typename Call>
std::string nbtFailure(Call call)
{
    // An exception of another type is not caught here and fails the test by itself. A call that
    // raises nothing yields a fixed text, which matches no expected failure.
    try {
        call();
    } catch (const vexo::NBTException& e) {
        return std::to_string(e.rc()) + ": " + e.what();
    }
    return "no NBTException";
}

TEST(NbtSend, WritesTheSessionHeaderAndKeepsCursorAndByteOrder)
{
    SocketDouble socket;
    connectDouble(socket);
    NetBuf message;
    // These four bytes are room for the header that send writes over them. The body is the 4 bytes
    // of the mark plus 0x12345 - 4 of filling, so exactly 0x12345.
    message.putFill(0, 4);
    message.putData("\xFESMB", 4);
    message.putFill(0xAB, 0x12345 - 4);
    // 17 is neither the start nor the end of the message, so a send that leaves the cursor where
    // it finished its own work would show.
    message.setCursor(17);
    EXPECT_EQ(NBT(&socket).send(message), 0);

    ASSERT_EQ(socket.sent.size(), 1u);
    // Type 0, then the length after the header, big-endian in 24 bits.
    EXPECT_EQ(toHex(socket.sent[0].substr(0, 8)), "00012345fe534d42");
    EXPECT_EQ(socket.sent[0].size(), 4u + 0x12345);
    EXPECT_EQ(message.cursorOffset(), 17u);
    EXPECT_EQ(message.byteOrder(), 1u);
}

TEST(NbtSend, CountsLinkedBuffers)
{
    SocketDouble socket;
    connectDouble(socket);
    NetBuf message;
    NetBuf tail;
    message.putFill(0, 40);
    tail.putFill(0x11, 300);
    message.link(&tail);
    NBT(&socket).send(message);
    ASSERT_EQ(socket.sent.size(), 1u);
    EXPECT_EQ(toHex(socket.sent[0].substr(0, 4)), "00000150");  // 336 = 40 + 300 - 4
    EXPECT_EQ(socket.sent[0].size(), 340u);
    // Locals are destroyed in reverse order, tail before message, so the link is taken off while
    // both still exist.
    message.unlink();
}

TEST(NbtSend, ConnectsAClosedSocketAndSends)
{
    SocketDouble socket;
    NetBuf message;
    message.putFill(0, 68);
    EXPECT_EQ(NBT(&socket).send(message), 0);
    // The size handed to the socket is the whole frame: 68 bytes, header included.
    EXPECT_EQ(socket.calls, (std::vector<std::string>{"connect", "send 68"}));
}

TEST(NbtSend, LongestFrameGoesOutAndOneByteMoreIsRefused)
{
    SocketDouble socket;
    connectDouble(socket);
    NetBuf message;
    // 0xFFFFFF is the largest value 24 bits can hold, so this frame fills the length field
    // completely.
    message.putFill(0, 4 + 0xFFFFFF);
    EXPECT_EQ(NBT(&socket).send(message), 0);
    ASSERT_EQ(socket.sent.size(), 1u);
    EXPECT_EQ(toHex(socket.sent[0].substr(0, 4)), "00ffffff");

    socket.sent.clear();
    socket.calls.clear();
    // The buffer is now 16777220 bytes; less the header that is 16777216, or 0x1000000, which
    // needs a 25th bit.
    message.putUint8(0);
    message.setCursor(9);
    message.setByteOrder(1);
    EXPECT_EQ(nbtFailure([&] { NBT(&socket).send(message); }), "2: Packet size:16777216, larger that 0xFFFFFF.");
    // The length is checked before the socket is touched, so a refused message puts no partial
    // frame on the connection.
    EXPECT_TRUE(socket.calls.empty());
    EXPECT_EQ(message.cursorOffset(), 9u);
    EXPECT_EQ(message.byteOrder(), 1u);
}

TEST(NbtRecv, AssemblesABodyFromPiecesWithOneGrowth)
{
    SocketDouble socket;
    connectDouble(socket);
    std::string body;
    // 7 is odd, so the pattern repeats only every 256 bytes. The pieces of 6000 and 7000 are no
    // multiples of that, so one stored at the wrong place changes the body.
    for (int i = 0; i < 20000; ++i)
        body.push_back(static_cast<char>(i * 7));
    // 0x4e20 is 20000. Each read asks for all that is still missing: 20000, then 14000 after a
    // piece of 6000, then 7000 after one of 7000.
    socket.serve(fromHex("00004e20") + body, {4, 6000, 7000});
    NetBuf message;
    // The capacity sum at the end of the test builds on this starting size.
    ASSERT_EQ(message.capacity(), 4096u);
    NBT(&socket).recv(message);

    EXPECT_EQ(vexo::test::dataOf(message).substr(4), body);
    EXPECT_EQ(message.size(), 20004u);
    // The cursor is left just behind the header, on the first byte of the body.
    EXPECT_EQ(message.cursorOffset(), 4u);
    EXPECT_EQ(message.byteOrder(), 1u);
    // 8192 of room before the header, then one growth for the whole body
    // (20004 raised to 20480).
    EXPECT_EQ(message.capacity(), 4096u + 8192u + 20480u);
    EXPECT_EQ(socket.calls, (std::vector<std::string>{"raw 4", "raw 20000", "raw 14000", "raw 7000"}));
}

TEST(NbtRecv, AnEmptyFrameIsAFourByteMessage)
{
    SocketDouble socket;
    connectDouble(socket);
    // Two frames lie back to back. The first has length 0, so recv must stop after its 4 bytes;
    // reading on would eat the second header.
    socket.serve(fromHex("00000000 00000001ff"));
    NetBuf message;
    NBT(&socket).recv(message);
    EXPECT_EQ(message.size(), 4u);
    EXPECT_EQ(socket.calls, (std::vector<std::string>{"raw 4"}));
    // The next frame is still there.
    NBT(&socket).recv(message);
    // The same buffer is used again, and the second message replaces the first instead of being
    // appended to it.
    EXPECT_EQ(toHex(vexo::test::dataOf(message)), "00000001ff");
}

TEST(NbtRecv, AFullBodyFitsABufferOfExactlyTheRoom)
{
    // 8192 bytes of room at the cursor: nothing is reserved first, and the
    // body of 8192 must still not be written past the storage.
    SocketDouble socket;
    connectDouble(socket);
    const std::string body(8192, '\x5A');
    socket.serve(fromHex("00002000") + body);
    NetBuf message;
    message.expandBuffer(4096);
    ASSERT_EQ(message.capacity(), 8192u);
    NBT(&socket).recv(message);
    // Header and body need 4 + 8192 bytes, 4 more than the capacity asserted above, so the buffer
    // has to grow during recv.
    EXPECT_EQ(message.size(), 8196u);
    EXPECT_EQ(vexo::test::dataOf(message).substr(4), body);
    EXPECT_GE(message.capacity(), 8196u);
}

struct NbtBadHeader {
    // The served bytes are hex; the failure is the whole text in the "code: text" form of
    // nbtFailure.
    const char* name;
    const char* served;
    const char* failure;
};

// Failure output names the row.
void PrintTo(const NbtBadHeader& row, std::ostream* out)
{
    *out << row.name;
}

class NbtRecvHeaders : public testing::TestWithParam<NbtBadHeader> {};

TEST_P(NbtRecvHeaders, AreRefusedWithCodeOne)
{
    SocketDouble socket;
    connectDouble(socket);
    socket.serve(fromHex(GetParam().served));
    NetBuf message;
    EXPECT_EQ(nbtFailure([&] { NBT(&socket).recv(message); }), GetParam().failure);
    // A bad header is refused above the socket's state machine: the connection is neither closed
    // nor held off.
    EXPECT_EQ(socket.state, NetIF::Connected);
}

// The first byte is the type and the other three the length, so 82000102 reads as type 0x82 and
// length 0x102.
INSTANTIATE_TEST_SUITE_P(
    Table, NbtRecvHeaders,
    testing::Values(
        NbtBadHeader{"CutAfterThreeBytes", "000000",
                     "1: Unable to receive NBT header. Expected 4 bytes : received 3 bytes"},
        NbtBadHeader{"KeepAlive", "85000000", "1: Invalid received NBT header (msgtype=0x85) (length=0x0)"},
        NbtBadHeader{"PositiveResponse", "82000102", "1: Invalid received NBT header (msgtype=0x82) (length=0x102)"}),
    [](const testing::TestParamInfo<NbtBadHeader>& info) { return std::string(info.param.name); });

TEST(NbtRecv, AClosedPeerMidBodyIsTheSocketsFailure)
{
    SocketDouble socket;
    connectDouble(socket);
    // The header is complete and promises 0x10 = 16 bytes, but 5 follow, so it is the read of the
    // body that fails.
    socket.serve(fromHex("00000010 0102030405"));
    NetBuf message;
    EXPECT_THROW(NBT(&socket).recv(message), vexo::BSDSocketsException);
}

}  // namespace
