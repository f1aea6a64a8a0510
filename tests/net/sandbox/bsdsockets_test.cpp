// BSDSockets against peers of the test's own inside a private network: the
// exact failure texts and codes, descriptors, the close warning, a resetting
// peer, and what the TRACE channel carries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/bsdsockets.h"
#include "tests/net/net_listener.h"
#include "tests/support/netenv.h"
#include "tests/support/sandbox.h"
#include "net/dnsutil_looker.h"
#include "runtime/error_util.h"
#include "wire/netbuf.h"
#include "runtime/properties.h"

using namespace vexo;
using vexo::test::randomLoopbackAddress;
using vexo::test::Sandbox;
using vexo::test::TestListener;

namespace {

// An empty config leaves the sandbox's file unseeded. Props() runs before the drain, so records
// logged while the configuration is read are thrown away too and recordsOn() later sees what the
// body caused.
void inNetwork(const std::string& config, const std::function<void()>& body)
{
    Sandbox sb;
    sb.privateNetwork();
    if (!config.empty())
        sb.seed("/etc/tolvenor/tolvenor.conf", config);
    sb.run([&] {
        Props();
        Sandbox::syslog().drain();
        body();
    });
}

NetAddr target(const std::string& ip, int port)
{
    NetAddr a;
    a.init(NetAddr::IPV4, ip + ":" + std::to_string(port));
    return a;
}

// Runs `call`, which must raise BSDSocketsException; returns {text, code}.
std::pair<std::string, int> failureOf(const std::function<void()>& call)
{
    // Other exception types pass through and fail the test by themselves.
    try {
        call();
    } catch (const BSDSocketsException& e) {
        return {e.what(), e.rc()};
    }
    // ADD_FAILURE records the failure but does not leave the function, so a pair is still needed.
    // Empty text and code 0 match none of the values the callers expect, so their comparisons fail
    // as well.
    ADD_FAILURE() << "no BSDSocketsException";
    return {"", 0};
}

// The texts after "<channel> " of the records on `channel` until one
// containing `last` (or nothing more arrives).
std::vector<std::string> recordsOn(const std::string& channel, const std::string& last)
{
    // The matching record is included, so callers look at back(). If it never comes, the loop ends
    // after one second without a datagram and back() is some other record, or the list is empty;
    // that is why callers assert on it first.
    std::vector<std::string> out;
    while (std::optional<std::string> d = Sandbox::syslog().next(std::chrono::milliseconds(1000))) {
        // Reading consumes the queue: a record of another channel is dropped here and a later call
        // cannot find it. From a datagram holding "net.trace BSDSockets::send size=0" the part
        // after the channel and its space is kept.
        const std::size_t at = d->find(channel + " ");
        if (at == std::string::npos)
            continue;
        out.push_back(d->substr(at + channel.size() + 1));
        if (out.back().find(last) != std::string::npos)
            break;
    }
    return out;
}

// A BSDSockets connected to a listener of the test's, and the accepted end.
struct ConnectedPair {
    // The listener is bound before the connect because members are built first, and it takes its
    // address from ip, which must therefore stay declared ahead of it. With a refused or missing
    // peer the EXPECT reports, and peer stays negative.
    explicit ConnectedPair(int port) : ip(randomLoopbackAddress()), listener(ip, port)
    {
        NetAddr a;
        a.init(NetAddr::IPV4, ip + ":" + std::to_string(port));
        socket.connect(a, SOCK_STREAM);
        peer = listener.accept();
        EXPECT_GE(peer, 0);
    }
    // A test that closes the peer itself has to set peer to -1. Otherwise the number would be
    // closed twice, and by then it might belong to another descriptor.
    ~ConnectedPair()
    {
        if (peer >= 0)
            ::close(peer);
    }
    std::string ip;
    TestListener listener;
    BSDSockets socket;
    int peer = -1;
};

// F_GETFD changes nothing and fails for a number that is not an open descriptor.
bool isOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

}  // namespace

TEST(BSDSocketsNet, Ipv6IsRefusedWithoutMakingASocket)
{
    inNetwork("", [] {
        BSDSockets s;
        NetAddr six;
        six.type = NetAddr::IPV6;
        six.port = 53;
        // Counted after s exists, so an equal count later means that the refused connect left no
        // descriptor behind.
        const int before = vexo::test::openDescriptorCount();
        const auto [text, code] = failureOf([&] { s.connect(six, SOCK_STREAM); });
        EXPECT_EQ(text, "BSDSockets::connect - Unsupported IPv6 Connection!!: Address family not supported by protocol");
        // 97 is EAFNOSUPPORT on Linux, whose system text ends the message.
        EXPECT_EQ(code, 97);
        EXPECT_EQ(vexo::test::openDescriptorCount(), before);
        EXPECT_EQ(s.fd, -1);
        // The refused target is stored all the same: address and getNetAddr() show the IPv6 type
        // and port 53 although fd stayed -1.
        EXPECT_EQ(s.address.type, NetAddr::IPV6);
        EXPECT_EQ(s.getNetAddr()->port, 53);
    });
}

// Two failures with different after-effects. A connect on an open socket gives EALREADY (114) and
// leaves the open descriptor alone; a connect to port 88, where nothing listens, gives
// ECONNREFUSED (111) and must give its new descriptor back.
TEST(BSDSocketsNet, SecondConnectIs114AndRefusedConnectCloses)
{
    inNetwork("", [] {
        const std::string ip = randomLoopbackAddress();
        TestListener listener(ip, 445);
        BSDSockets s;
        s.connect(target(ip, 445), SOCK_STREAM);
        ASSERT_NE(s.fd, -1);
        EXPECT_FALSE(s.isClosed());
        const int fd = s.fd;
        const auto [text, code] = failureOf([&] { s.connect(target(ip, 445), SOCK_STREAM); });
        EXPECT_EQ(text, "BSDSOckets::connect - Socket Already open (fd=" + std::to_string(fd) +
                            "). Close it first: Operation already in progress");
        EXPECT_EQ(code, 114);
        EXPECT_EQ(s.fd, fd);

        BSDSockets refused;
        // The listener and s are already open and part of this count, so only the refused attempt
        // can change it.
        const int before = vexo::test::openDescriptorCount();
        const auto [text2, code2] = failureOf([&] { refused.connect(target(ip, 88), SOCK_STREAM); });
        EXPECT_EQ(text2, "BSDSockets::connect - connection to " + ip + " failed.: Connection refused");
        EXPECT_EQ(code2, 111);
        EXPECT_EQ(refused.fd, -1);
        EXPECT_EQ(vexo::test::openDescriptorCount(), before);
        // The target stays for a later connect.
        EXPECT_EQ(refused.address.toString(), ip);
        EXPECT_EQ(refused.address.port, 88);
    });
}

// Three outcomes of recv on one connection: nothing there, data, and end of stream. The end of
// stream is raised as ECONNABORTED (103) and does not come back as a count of 0, so callers need
// no check for zero.
TEST(BSDSocketsNet, PeerCloseIs103AndQuietPeerIs62)
{
    inNetwork("", [] {
        ConnectedPair pair(389);
        BSDSockets& s = pair.socket;
        const int peer = pair.peer;

        // No time to wait: the quiet peer gives the time-out at once.
        s.setRecvTimeout(0);
        char buf[16];
        const auto [text, code] = failureOf([&] { s.recv(buf, sizeof(buf)); });
        EXPECT_EQ(text, "BSDSockets::recv - Failed to received data from the socket (ret=-2)!!: Timer expired");
        EXPECT_EQ(code, 62);
        // A time-out (ETIME, 62) does not cost the connection; the next recv on the same
        // descriptor gets the data.
        EXPECT_FALSE(s.isClosed());

        ASSERT_EQ(::write(peer, "hey", 3), 3);
        // The zero limit would still apply to the next recv, so it is raised to give the three
        // bytes time to arrive.
        s.setRecvTimeout(5);
        EXPECT_EQ(s.recv(buf, sizeof(buf)), 3);

        ::close(pair.peer);
        // Keeps the destructor of pair from closing the descriptor a second time.
        pair.peer = -1;
        const auto [text2, code2] = failureOf([&] { s.recv(buf, sizeof(buf)); });
        EXPECT_EQ(text2, "BSDSockets::recv - received 0 byte as connection is closed: Software caused connection abort");
        EXPECT_EQ(code2, 103);
    });
}

// The size record is written before the connection is checked, so even a send of zero bytes that
// fails with ENOTCONN (107) leaves its trace. recv and waitForData fail with the same code, each
// under its own name.
TEST(BSDSocketsNet, ClosedSocketIs107AfterTheSendSizeRecord)
{
    inNetwork("log.net.trace: TRACE\n", [] {
        BSDSockets s;
        const auto [text, code] = failureOf([&] { s.send("", 0); });
        EXPECT_EQ(text, "BSDSockets::send - The socket is not connected!!: Transport endpoint is not connected");
        EXPECT_EQ(code, 107);
        // The config turned net.trace on at TRACE; the search stops at this record, so it has to
        // be the last one returned.
        const std::vector<std::string> records = recordsOn("net.trace", "BSDSockets::send size=0");
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back(), "BSDSockets::send size=0");

        char buf[4];
        const auto [text2, code2] = failureOf([&] { s.recv(buf, sizeof(buf)); });
        EXPECT_EQ(text2, "BSDSockets::recv - The socket is not connected!!: Transport endpoint is not connected");
        EXPECT_EQ(code2, 107);
        const auto [text3, code3] = failureOf([&] { s.waitForData(1); });
        EXPECT_EQ(text3, "BSDSockets::waitForData - The socket is not connected!!: Transport endpoint is not connected");
        EXPECT_EQ(code3, 107);
    });
}

TEST(BSDSocketsNet, DestructorClosesAndABackdoorCloseIsOnlyLogged)
{
    inNetwork("log.smb.util.bsdsockets: DEBUG\n", [] {
        const std::string ip = randomLoopbackAddress();
        TestListener listener(ip, 445);
        int fd = -1;
        {
            BSDSockets s;
            s.connect(target(ip, 445), SOCK_STREAM);
            fd = s.getFd();
            EXPECT_TRUE(isOpen(fd));
        }
        // No descriptor is opened between the end of the block and this check, so the number
        // cannot have been reused and a closed state is the destructor's work.
        EXPECT_FALSE(isOpen(fd));

        BSDSockets s;
        // The listener never calls accept in this test. The kernel completes the handshake from
        // the listen queue, which is enough for connect to succeed.
        s.connect(target(ip, 445), SOCK_STREAM);
        const int victim = s.fd;
        // The new socket may get the number the first one had, in which case the search can stop
        // at the first connection's record. Its text is then the same, so the comparison holds
        // either way.
        std::vector<std::string> connected = recordsOn("smb.util.bsdsockets", "FD=" + std::to_string(victim));
        ASSERT_FALSE(connected.empty());
        EXPECT_EQ(connected.back(), "Connected to " + ip + ":  FD=" + std::to_string(victim));

        ::close(victim);
        // close() fails here with EBADF (9) because the descriptor went behind the object's back.
        // disconnect() logs that without throwing and still resets fd, which makes the second
        // disconnect below harmless.
        EXPECT_NO_THROW(s.disconnect());
        EXPECT_EQ(s.fd, -1);
        const std::vector<std::string> warned = recordsOn("smb.util.bsdsockets", "Failed to close socket");
        ASSERT_FALSE(warned.empty());
        // A substring search, because the record may carry more text around this part.
        EXPECT_NE(warned.back().find("Failed to close socket " + std::to_string(victim) +
                                     ": errno=9 Bad file descriptor."),
                  std::string::npos)
            << warned.back();
        EXPECT_NO_THROW(s.disconnect());
    });
}

// SIGPIPE is put back to its default action, which ends the process. If send() let the signal
// through, the body would die instead of reaching the catch.
TEST(BSDSocketsNet, ResettingPeerRaisesInsteadOfSigpipe)
{
    inNetwork("", [] {
        ::signal(SIGPIPE, SIG_DFL);
        ConnectedPair pair(445);
        BSDSockets& s = pair.socket;
        // Linger switched on with zero seconds makes close() drop the connection with a reset
        // instead of the normal shutdown.
        const linger abort{1, 0};
        ::setsockopt(pair.peer, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
        ::close(pair.peer);  // RST
        pair.peer = -1;
        const std::vector<char> block(4096, 'x');
        bool raised = false;
        // The error need not show on the first send, so up to 50 blocks are tried and the first
        // exception ends the loop.
        for (int i = 0; i < 50 && !raised; ++i) {
            try {
                s.send(block.data(), block.size());
            } catch (const BSDSocketsException& e) {
                raised = true;
                // Which code appears depends on how far the kernel got with the reset when send()
                // ran.
                EXPECT_TRUE(e.rc() == EPIPE || e.rc() == ECONNRESET || e.rc() == EIO) << e.what();
            }
        }
        EXPECT_TRUE(raised);
    });
}

// The outgoing chain is two linked buffers of 3 and 4 bytes, and the peer must read them as seven
// bytes in order. On the way back the received bytes are added behind what the buffer already
// holds.
TEST(BSDSocketsNet, NetBufSendFlattensAndReceiveRewinds)
{
    inNetwork("", [] {
        ConnectedPair pair(389);
        BSDSockets& s = pair.socket;
        const int peer = pair.peer;

        NetBuf first;
        first.putData("abc", 3);
        auto second = std::make_unique<NetBuf>();
        second->putData("defg", 4);
        // release() gives up the unique_ptr's ownership. From then on the first buffer answers for
        // the second, which setOwnsLinked(true) tells it.
        first.link(second.release());
        first.setOwnsLinked(true);
        s.send(first);
        char got[8] = {};
        size_t have = 0;
        // TCP keeps no message borders, so the seven bytes may come in several reads. A read of 0
        // or less fails the assertion instead of looping for ever.
        while (have < 7) {
            const ssize_t n = ::read(peer, got + have, sizeof(got) - have);
            ASSERT_GT(n, 0);
            have += static_cast<size_t>(n);
        }
        EXPECT_EQ(std::string(got, 7), "abcdefg");

        ASSERT_EQ(::write(peer, "xyz", 3), 3);
        NetBuf in;
        in.putData("01", 2);
        // The result counts the 3 received bytes, while size() is 2 + 3 = 5. The cursor is back at
        // 0, so a reader starts with the old 01 and not with xyz.
        EXPECT_EQ(s.recv(in), 3);
        EXPECT_EQ(in.cursorOffset(), 0u);
        EXPECT_EQ(in.size(), 5u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(in.start()), 5), "01xyz");
    });
}

// BSDSockets and BsdSocket differ in payloadTrace(): the first logs sizes, the second the bytes as
// well. Both run with the same TRACE setting, so the difference comes from the class and not from
// the configuration.
TEST(BSDSocketsNet, PayloadBytesAreTracedOnlyWhenAsked)
{
    inNetwork("log.net.trace: TRACE\n", [] {
        const std::string ip = randomLoopbackAddress();
        // A bound receiver is needed although nobody reads from it: on a connected UDP socket,
        // sending to a port without one brings back a refusal that fails a later send.
        TestListener sink(ip, 53, SOCK_DGRAM);

        BSDSockets plain;
        EXPECT_FALSE(plain.payloadTrace());
        plain.connect(target(ip, 53), SOCK_DGRAM);
        plain.send("secret", 6);
        // A marker of another length. Its size=3 record tells recordsOn() where to stop, without
        // waiting for the queue to fall silent.
        plain.send("end", 3);
        std::vector<std::string> records = recordsOn("net.trace", "BSDSockets::send size=3");
        // The whole list is compared, so a payload record between the two sizes would show up as
        // an extra entry.
        EXPECT_EQ(records, (std::vector<std::string>{"BSDSockets::send size=6", "BSDSockets::send size=3"}));

        BsdSocket dns;
        EXPECT_TRUE(dns.payloadTrace());
        dns.connect(target(ip, 53), SOCK_DGRAM);
        dns.send("query", 5);
        dns.send("end", 3);
        records = recordsOn("net.trace", "BSDSockets::send size=3");
        // The size, a heading and at least one dump record come before the marker. 71 75 65 72 79
        // are the ASCII codes of query.
        ASSERT_GE(records.size(), 3u) << ::testing::PrintToString(records);
        EXPECT_EQ(records[0], "BSDSockets::send size=5");
        EXPECT_EQ(records[1], "BSDSockets::send");
        EXPECT_NE(records[2].find("71 75 65 72 79"), std::string::npos) << records[2];
    });
}

TEST(BSDSocketsNet, NamesGoThroughTheLibrarysResolver)
{
    Sandbox sb;
    sb.privateNetwork()
        .seed("/etc/hosts", "127.0.0.1 localhost\n127.8.9.10 peer.sock.test peer\n")
        .seed("/etc/resolv.conf", "nameserver 127.1.1.1\noptions timeout:1 attempts:1\n")
        .run([] {
            BSDSockets s;
            NetAddr& a = s.resolveName("peer.sock.test");
            // The result is a reference to the socket's own address, so a later resolveName() on
            // the same socket overwrites it. A name brings no port, hence 0.
            EXPECT_EQ(&a, &s.address);
            EXPECT_EQ(a.toString(), "127.8.9.10");
            EXPECT_EQ(a.port, 0);
            const auto [text, code] = failureOf([&] { s.resolveName("nosuch.sock.test"); });
            // Only the start is compared; the rest is the resolver's own reason. rfind with
            // position 0 can match at the start and nowhere else.
            EXPECT_EQ(text.rfind("BSDSockets::resolveName - failed to resolve hostname nosuch.sock.test: ", 0), 0u)
                << text;
            EXPECT_NE(code, 0);

            // The reverse direction, through the library's own lookup.
            in_addr peer{};
            ASSERT_EQ(::inet_pton(AF_INET, "127.8.9.10", &peer), 1);
            // The hosts line also lists the alias peer; the lookup gives the first, canonical
            // name.
            EXPECT_EQ(SockAddr::fromInAddr(peer).hostName(), "peer.sock.test");
            EXPECT_EQ(SockAddr::fromInAddr(peer).hostNameIpv4(), "peer.sock.test");
            EXPECT_EQ(SockAddr().hostNameIpv4(), "");
        });
}
