// SNTP exchanges against the lab's reply server on a private loopback
// network: good, late-good, malformed and foreign replies, the local NTP
// server detection and setTime with a recording clock setter.
#include "discovery/adsettime.h"

#include "tests/net/clock_setter_fake.h"
#include "tests/support/child.h"
#include "tests/support/replyserver.h"
#include "tests/support/sandbox.h"
#include "tests/runtime/record_capture.h"
#include "runtime/error_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/time.h>
#include <sys/timex.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

using vexo::test::RecordCapture;
using vexo::test::ReplyServer;
using vexo::test::Sandbox;

// A server reply: LI 0, VN 4, mode 4 (first byte 0x24) unless first says
// otherwise; the request's transmit time copied into the originate field
// unless copyOriginate is false; T2 and T3 = now + offset. extra is added to
// the JSON object as it is (",\"first\": 47").
std::string sntpScenario(const char* firstByte = "24", bool copyOriginate = true, double offset = 0.0,
                         const std::string& extra = "", std::size_t size = 48)
{
    // The first byte and these fifteen fill bytes 0 to 15, everything before the timestamp fields.
    // Two hex digits make a byte, so the resize pads a 48-byte reply to 96 digits; the zeros are
    // placeholders that the copy and now members write over.
    std::string hex = std::string(firstByte) + "0206ec00000000000000004c41422e";
    hex.resize(size * 2, '0');
    std::string json = R"({"transport": "udp", "port": 123, "reply_hex": ")" + hex + "\"";
    if (copyOriginate)
        json += R"(, "copy": [{"from": 40, "length": 8, "to": 24}])";
    // std::to_string writes six decimals, so 30.0 becomes 30.000000, which is a valid JSON number.
    // The same offset also goes into the timestamp at byte 16.
    const std::string at = std::to_string(offset);
    json += R"(, "now": [{"at": 16, "offset": )" + at + R"(}, {"at": 32, "offset": )" + at +
            R"(}, {"at": 40, "offset": )" + at + "}]";
    // extra lands just before the closing brace, so it has to be empty or start with a comma.
    return json + extra + "}";
}

void sandboxed(const std::function<void()>& body)
{
    Sandbox sb;
    sb.privateNetwork();
    sb.run(body);
}

// The server's second must lie between the two local readings, with one second of slack for
// rounding. The request's 0x1B is binary 00 011 011: leap 0, version 3, mode 3 (client). Bytes 1
// to 39 must be zero; bytes 40 to 47 carry the transmit time and are left unchecked.
TEST(SntpExchange, GoodReplyGivesTheServerTime)
{
    sandboxed([] {
        ReplyServer server("sntp-good");
        const int64_t before = time(nullptr);
        const int64_t theirs = vexo::getNtpTime(server.address());
        const int64_t after = time(nullptr);
        EXPECT_GE(theirs, before - 1);
        EXPECT_LE(theirs, after + 1);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        ASSERT_EQ(requests[0].bytes.size(), 48u);
        EXPECT_EQ(requests[0].bytes[0], 0x1B);
        for (std::size_t i = 1; i < 40; ++i)
            EXPECT_EQ(requests[0].bytes[i], 0) << "byte " << i;
    });
}

TEST(SntpExchange, MessageGivesAllFourTimestamps)
{
    sandboxed([] {
        ReplyServer server(sntpScenario("24", true, 30.0));
        uint8_t packet[48];
        vexo::NtpTimestamp t1;
        vexo::NtpTimestamp t4;
        vexo::getNtpMessage(server.address(), packet, t1, t4);
        // The server copied the request's transmit field here, so equality proves that t1 is the
        // very value that was sent. A reply is matched to its request by this field.
        EXPECT_EQ(vexo::hostNtpTimestamp(packet, 24), t1);
        // NTP timestamps count in units of 2^-32 seconds, hence the division by 4294967296. A
        // server 30 seconds ahead gives 30.0 plus or minus half the difference between the two
        // travel times.
        const int64_t offset =
            vexo::ntpOffset(t1, vexo::hostNtpTimestamp(packet, 32), vexo::hostNtpTimestamp(packet, 40), t4);
        EXPECT_NEAR(static_cast<double>(offset) / 4294967296.0, 30.0, 1.0);
        EXPECT_EQ(packet[0], 0x24);
    });
}

TEST(SntpExchange, SixtyByteReplyIsCutAndAccepted)
{
    sandboxed([] {
        ReplyServer server(sntpScenario("24", true, 0.0, "", 60));
        EXPECT_NO_THROW(vexo::getNtpTime(server.address()));
    });
}

struct BadReply {
    // Also becomes the test name's suffix, so it may hold only letters, digits and underscores.
    const char* name;
    std::string scenario;
    std::string debugText;  // %A = the server address
};

class SntpBadReplies : public testing::TestWithParam<BadReply> {};

// The table is built before any server runs, so its texts carry %A until the address is known.
// Each pass searches from the start again; the loop ends because an address does not contain %A
// itself.
std::string withAddress(std::string text, const std::string& address)
{
    for (std::size_t at; (at = text.find("%A")) != std::string::npos;)
        text.replace(at, 2, address);
    return text;
}

// Five bad answers to one request use up the five attempts.
TEST_P(SntpBadReplies, FiveOfThemEndTheExchange)
{
    const BadReply row = GetParam();
    sandboxed([row] {
        RecordCapture capture("base.adsettime");
        ReplyServer server(row.scenario);
        try {
            vexo::getNtpTime(server.address());
            ADD_FAILURE() << "accepted";
        } catch (const vexo::SystemException& e) {
            EXPECT_THAT(e.what(), testing::StartsWith("tried several times, always got bad data: "));
            EXPECT_EQ(e.rc(), 0);
        }
        EXPECT_EQ(RecordCapture::count(withAddress(row.debugText, server.address())), 5u)
            << testing::PrintToString(RecordCapture::take());
        // A single request was logged although five answers were refused: a refused answer makes
        // the client read again, not send again.
        EXPECT_EQ(server.requests().size(), 1u);
    });
}

// Makes the server answer one request five times, as many as the client's attempts. With fewer,
// the exchange would end in waiting and not with the bad data text.
const std::string kFive = R"(, "replies": [{"count": 5}])";

// Each row spoils one property of an otherwise good reply. 0x14 is binary 00 010 100, version 2;
// 0x23 is 00 100 011, mode 3; 0xe4 is 11 100 100, leap 3. The originate row leaves bytes 24 to 31
// at zero, and the last two shorten the datagram or change its source port.
INSTANTIATE_TEST_SUITE_P(
    Table, SntpBadReplies,
    testing::Values(
        BadReply{"version2", sntpScenario("14", true, 0, kFive),
                 "Ignore bad data and retry: incorrect NPT protocol version from %A"},
        BadReply{"mode3", sntpScenario("23", true, 0, kFive),
                 "Ignore bad data and retry: incorrect NTP protocol mode from %A"},
        BadReply{"originate", sntpScenario("24", false, 0, kFive),
                 "Ignore bad data and retry: incorrect NTP originate timestamp from %A"},
        BadReply{"leap3", sntpScenario("e4", true, 0, kFive),
                 "Ignore bad data and retry: NTP server %A not synchronized"},
        BadReply{"short47", sntpScenario("24", true, 0, R"(, "first": 47)" + kFive),
                 "Ignore bad data and retry: incorrect packet size 47"},
        BadReply{"otherPort", sntpScenario("24", true, 0, R"(, "from_port": 1123)" + kFive),
                 "Ignore bad data and retry: sent to %A port 123, received from %A port 1123"}),
    [](const testing::TestParamInfo<BadReply>& info) { return std::string(info.param.name); });

// The same request is answered twice: 47 bytes first, then the whole packet 50 ms later. One
// discard record and one logged request show that the client went on listening after the first.
TEST(SntpExchange, OneBadReplyCostsOneAttempt)
{
    sandboxed([] {
        RecordCapture capture("base.adsettime");
        ReplyServer server(sntpScenario(
            "24", true, 0, R"(, "replies": [{"first": 47, "count": 1}, {"delay_ms": 50, "count": 1}])"));
        EXPECT_NO_THROW(vexo::getNtpTime(server.address()));
        EXPECT_EQ(RecordCapture::count("Ignore bad data and retry: incorrect packet size"), 1u);
        EXPECT_EQ(server.requests().size(), 1u);
    });
}

// The answer has to follow the port both ways. The inner block ends the server's life, which frees
// UDP 123 before the last check.
TEST(SntpLocalServer, RootSeesPort123Taken)
{
    sandboxed([] {
        EXPECT_FALSE(vexo::isLocalNtpdRunning());
        {
            ReplyServer ntpd("sntp-good", "127.0.0.1");
            EXPECT_TRUE(vexo::isLocalNtpdRunning());
        }
        EXPECT_FALSE(vexo::isLocalNtpdRunning());
    });
}

TEST(SntpLocalServer, OrdinaryUserAsksLocalhost)
{
    sandboxed([] {
        ReplyServer ntpd("sntp-good", "127.0.0.1");
        // Real, effective and saved ids all change, which the process cannot undo, so the drop
        // happens in a child and the parent can still read the server's log. The group goes first:
        // once the user id is dropped, the right to change groups is gone.
        vexo::test::runInChild([] {
            ASSERT_EQ(setresgid(65534, 65534, 65534), 0);
            ASSERT_EQ(setresuid(65534, 65534, 65534), 0);
            EXPECT_TRUE(vexo::isLocalNtpdRunning());
        });
        // The logged request shows that, without root, the answer came from querying the server
        // and not from trying the port.
        EXPECT_EQ(ntpd.requests().size(), 1u);
    });
}

TEST(SntpExchange, UnknownNameIsBadData)
{
    Sandbox sb;
    sb.privateNetwork();
    sb.seed("/etc/hosts", "127.0.0.1 localhost\n");
    sb.seed("/etc/resolv.conf", "nameserver 127.0.0.1\n");
    sb.run([] {
        try {
            vexo::getNtpTime("no-such-host.invalid");
            ADD_FAILURE() << "resolved";
        } catch (const vexo::BadDataException& e) {
            EXPECT_THAT(e.what(), testing::StartsWith("Cannot find server no-such-host.invalid: "));
            EXPECT_EQ(e.rc(), 0);
        }
    });
}

using RecordingSetter = vexo::test::FakeClockSetter;

TEST(SntpSetTime, ThirtySecondsAheadIsSlewedOnce)
{
    sandboxed([] {
        RecordingSetter setter;
        vexo::setClockSetter(&setter);
        RecordCapture capture("base.adsettime");
        ReplyServer server(sntpScenario("24", true, 30.0));
        vexo::setTime(server.address());
        // The library holds a pointer to a local object. It is cleared before the first ASSERT,
        // which would leave the body early and keep the pointer set.
        vexo::setClockSetter(nullptr);
        ASSERT_EQ(setter.adjusted.size(), 1u);
        // 0x1D is ADJ_OFFSET (1), ADJ_MAXERROR (4), ADJ_ESTERROR (8) and ADJ_STATUS (16) together.
        // ADJ_NANO is not among them, so the offset is in microseconds and 30 seconds reads as
        // 30e6.
        EXPECT_EQ(setter.adjusted[0].modes, 0x1Du);
        EXPECT_NEAR(static_cast<double>(setter.adjusted[0].offset), 30e6, 1e6);
        EXPECT_EQ(setter.adjusted[0].status, STA_PLL);
        EXPECT_TRUE(setter.stepped.empty());
        EXPECT_EQ(RecordCapture::count("SNTP: received time from " + server.address() + ": offset +"), 1u);
        // The reply server holds UDP 123: it counts as a local NTP server.
        EXPECT_EQ(RecordCapture::count("Detected local NTPD process."), 1u);
    });
}

}  // namespace
