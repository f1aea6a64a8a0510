// NBT over real TCP on a private network, against the lab's reply server
// scripted on port 445: a body that arrives in pieces, an empty frame, a
// header cut short, and the longest frame, with a capture of what reached
// the wire.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/bsdsockets.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "smb/utils/nbt.h"
#include "tests/smb/support/smb_bytes.h"
#include "tests/support/replyserver.h"
#include "tests/support/sandbox.h"
#include "tests/support/tshark.h"
#include "wire/netbuf.h"

namespace {

using vexo::NBT;
using vexo::NetBuf;
using vexo::test::ReplyServer;
using vexo::test::Sandbox;

// The body inside a private network; the configuration lines first.
void inSmbNetwork(const std::string& config, const std::function<void()>& body)
{
    Sandbox sb;
    sb.privateNetwork();
    sb.seed("/etc/tolvenor/tolvenor.conf", config);
    sb.run([&] {
        vexo::Props();
        Sandbox::syslog().drain();
        body();
    });
}

// A socket connected through the state machine to the server's port 445.
void connectTo(vexo::BSDSockets& socket, const std::string& ip)
{
    socket.address.init(vexo::NetAddr::IPV4, ip + ":445");
    ASSERT_EQ(socket.fsm(vexo::NetIF::Connect, nullptr), 0);
}

// A small request: the reply server answers each one it reads.
void sendProbe(vexo::BSDSockets& socket)
{
    NetBuf request;
    request.putFill(0, 4);
    request.putData("\xFESMB", 4);
    ASSERT_EQ(NBT(&socket).send(request), 0);
}

std::string hexScenario(const std::string& replyHex, const std::string& extra = "")
{
    return R"({"transport": "tcp", "port": 445, "reply_hex": ")" + replyHex + "\"" + extra + "}";
}

// The text of every "NBT recv:" record on net.trace, until the one with
// remaining=0 (or nothing more arrives).
std::vector<std::string> nbtTraceLines()
{
    std::vector<std::string> out;
    while (std::optional<std::string> d = Sandbox::syslog().next(std::chrono::milliseconds(2000))) {
        const std::size_t at = d->find("NBT recv: ");
        if (at == std::string::npos || d->find("net.trace") == std::string::npos)
            continue;
        out.push_back(d->substr(at));
        if (out.back().find("remaining=0") != std::string::npos)
            break;
    }
    return out;
}

TEST(NbtOverTcp, ABodyInThreeSegmentsMakesOneMessage)
{
    inSmbNetwork("log.net.trace: TRACE\n", [] {
        std::string body;
        for (int i = 0; i < 20000; ++i)
            body.push_back(static_cast<char>(i % 251));
        const std::string reply = vexo::test::toHex(vexo::test::fromHex("00004e20") + body);
        ReplyServer server(hexScenario(
            reply, R"(, "segments": [{"length": 6000, "pause_ms": 300}, {"length": 7000, "pause_ms": 300}])"));
        vexo::BSDSockets socket;
        connectTo(socket, server.address());
        sendProbe(socket);
        NetBuf message;
        NBT(&socket).recv(message);

        EXPECT_EQ(message.size(), 20004u);
        EXPECT_EQ(vexo::test::dataOf(message).substr(4), body);
        // The 8192 bytes of room, then one growth for the whole body.
        EXPECT_EQ(message.capacity(), 4096u + 8192u + 20480u);
        const auto lines = nbtTraceLines();
        ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0], "NBT recv: received=5996 remaining=14004");
        EXPECT_EQ(lines[1], "NBT recv: received=7000 remaining=7004");
        EXPECT_EQ(lines[2], "NBT recv: received=7004 remaining=0");
    });
}

TEST(NbtOverTcp, NoTraceLinesBelowTrace)
{
    inSmbNetwork("log.net.trace: DEBUG\n", [] {
        ReplyServer server(hexScenario("00000003414243"));
        vexo::BSDSockets socket;
        connectTo(socket, server.address());
        sendProbe(socket);
        NetBuf message;
        NBT(&socket).recv(message);
        EXPECT_EQ(vexo::test::dataOf(message), vexo::test::fromHex("00000003414243"));
        for (const std::string& record : Sandbox::syslog().drain())
            EXPECT_EQ(record.find("NBT recv:"), std::string::npos) << record;
    });
}

TEST(NbtOverTcp, AnEmptyFrameReadsNothingMore)
{
    inSmbNetwork("", [] {
        ReplyServer server(hexScenario("00000000 00000001ff"));
        vexo::BSDSockets socket;
        connectTo(socket, server.address());
        sendProbe(socket);
        NetBuf message;
        NBT(&socket).recv(message);
        EXPECT_EQ(message.size(), 4u);
        // The next frame is whole where the first one ended.
        NBT(&socket).recv(message);
        EXPECT_EQ(vexo::test::toHex(vexo::test::dataOf(message)), "00000001ff");
    });
}

TEST(NbtOverTcp, AHeaderCutShort)
{
    inSmbNetwork("", [] {
        ReplyServer server(hexScenario("000000"));
        vexo::BSDSockets socket;
        connectTo(socket, server.address());
        sendProbe(socket);
        NetBuf message;
        try {
            NBT(&socket).recv(message);
            ADD_FAILURE() << "a 3-byte header was taken";
        } catch (const vexo::NBTException& e) {
            EXPECT_EQ(e.rc(), 1);
            EXPECT_STREQ(e.what(), "Unable to receive NBT header. Expected 4 bytes : received 3 bytes");
        }
        // The receive is outside the state machine.
        EXPECT_EQ(socket.state, vexo::NetIF::Connected);
    });
}

TEST(NbtOverTcp, TheLongestFrameGoesOutWholeAndOneByteMoreNotAtAll)
{
    inSmbNetwork("", [] {
        ReplyServer server(R"({"transport": "tcp", "port": 445, "mode": "silent"})");
        vexo::test::TsharkCapture capture("tcp dst port 445 and dst host " + server.address());
        vexo::BSDSockets socket;
        connectTo(socket, server.address());

        NetBuf message;
        message.putFill(0, 4);
        message.putFill(0x6B, 0xFFFFFF);
        message.putUint8(0x6B);
        try {
            NBT(&socket).send(message);
            ADD_FAILURE() << "a frame of 0x1000000 bytes was sent";
        } catch (const vexo::NBTException& e) {
            EXPECT_EQ(e.rc(), 2);
            EXPECT_STREQ(e.what(), "Packet size:16777216, larger that 0xFFFFFF.");
        }
        message.setSize(4 + 0xFFFFFF);
        EXPECT_EQ(NBT(&socket).send(message), 0);
        socket.fsm(vexo::NetIF::Close, nullptr);

        // Every payload byte on the wire is the long frame's.
        uint64_t total = 0;
        std::string first;
        for (const auto& row : capture.fields({"tcp.len", "tcp.payload"}, "tcp.len > 0")) {
            total += std::stoull(row.at(0));
            if (first.empty())
                first = row.at(1).substr(0, 16);
        }
        EXPECT_EQ(total, 4u + 0xFFFFFF);
        EXPECT_EQ(first, "00ffffff6b6b6b6b");
    });
}

}  // namespace
