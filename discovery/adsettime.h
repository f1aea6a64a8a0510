// SNTP client (RFC 4330, client side) and clock setting: reads a controller's
// clock with one 48-byte exchange on UDP port 123, tells whether an NTP server
// runs on this host, and slews or steps the host clock. Log channel
// "base.adsettime".
//
// The clock itself is changed only through a ClockSetter, so tests can put a
// recording one in place and never touch the host's clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct sockaddr_in;
struct timex;
struct timeval;

namespace vexo {

// An NTP timestamp in host order: 32 bits of seconds since 1900 (modulo
// 2^32) and 32 bits of fraction. As one 64-bit integer (fixed()) it is a
// signed 32.32 fixed-point number of seconds.
struct NtpTimestamp {
    uint32_t fraction = 0;
    uint32_t seconds = 0;

    int64_t fixed() const noexcept
    {
        return static_cast<int64_t>((static_cast<uint64_t>(seconds) << 32) | fraction);
    }
    bool operator==(const NtpTimestamp&) const = default;
};

inline constexpr std::size_t NTP_PACKET_SIZE = 48;
inline constexpr uint32_t NTP_UNIX_EPOCH_DELTA = 2208988800u;  // 1900 -> 1970

// Local time to timestamp: seconds + 2208988800 modulo 2^32, fraction =
// (microseconds * 2251799814) >> 19.
NtpTimestamp ntpFromUnix(int64_t seconds, int64_t microseconds) noexcept;
// Timestamp seconds to Unix seconds (signed: times before 1970 are negative).
int64_t ntpToUnixSeconds(const NtpTimestamp& ts) noexcept;
// Fraction to microseconds: (fraction * 10^6) >> 32.
int64_t ntpToMicroseconds(const NtpTimestamp& ts) noexcept;
// ((T2 - T1) + (T3 - T4)) / 2 in wrapping signed 32.32, halved toward zero.
int64_t ntpOffset(const NtpTimestamp& t1, const NtpTimestamp& t2, const NtpTimestamp& t3,
                  const NtpTimestamp& t4) noexcept;
// offset (32.32) * 10^6 / 2^32 rounded down, without overflow.
int64_t ntpOffsetMicroseconds(int64_t offset) noexcept;

// Big-endian timestamp at packet + offset, and back.
NtpTimestamp readNtpTimestamp(const uint8_t* at) noexcept;
void writeNtpTimestamp(uint8_t* at, const NtpTimestamp& ts) noexcept;

// The checks of one received datagram after the sender and size checks, in
// their order; each rejection names what was wrong.
enum class NtpReplyCheck {
    Accepted,
    BadSize,       // not exactly 48 bytes
    BadVersion,    // VN not above 2
    BadMode,       // Mode not 4 (server)
    BadOriginate,  // originate timestamp differs from T1
    NotSynced,     // LI 3
};
// Checks the first `received` bytes of packet (48-byte buffer). From the
// version check on, the timestamps at 24, 32 and 40 have been converted in
// place to host-order {fraction, seconds}.
NtpReplyCheck checkNtpReply(uint8_t* packet, std::size_t received, const NtpTimestamp& t1) noexcept;
// The host-order timestamp at offset 24, 32 or 40 of a checked packet.
NtpTimestamp hostNtpTimestamp(const uint8_t* packet, std::size_t offset) noexcept;

// Why one datagram from `from` is refused when the request went to
// `target`: a sender of another family, address or port, then
// checkNtpReply over its first `received` bytes (packet holds 48). Empty
// when accepted. The text is the DEBUG record of the refusal.
std::string ntpDatagramRejection(const sockaddr_in& target, const sockaddr_in& from, uint8_t* packet,
                                 std::size_t received, const NtpTimestamp& sendTime, const std::string& server);

// One exchange with server: packet (48 bytes) holds the accepted answer,
// timestamps converted in place; sendTime (T1) and receiveTime (T4) are the
// local clock at sending and at receiving it. Every failure is an exception
// of the system's family (BadDataException, SystemException,
// TimeoutException "RecvWait - timed out").
void getNtpMessage(const std::string& server, uint8_t* packet, NtpTimestamp& sendTime, NtpTimestamp& receiveTime);

// Unix seconds of the server's transmit timestamp.
int64_t getNtpTime(const std::string& server);

// Whether an NTP server runs here: for root, UDP port 123 cannot be bound;
// for others, 127.0.0.1 answers an exchange.
bool isLocalNtpdRunning();

// Reads server's time and corrects the host clock: slews an offset below
// "adjust.offset.time" (default 5 minutes), steps to the server's transmit
// time otherwise. Raises SystemException "Cannot update time: %s" when the
// kernel refuses the slew, or refuses a step beyond 5 seconds.
void setTime(const std::string& server);

// What setTime does once the exchange is over: offset in 32.32, the server's
// transmit time, its leap indicator (0..2) and whether a local NTP server was
// detected.
void correctClock(const std::string& server, int64_t offset, const NtpTimestamp& transmit, int leap,
                  bool localNtpd);

// The two system calls that change the clock.
class ClockSetter {
public:
    virtual ~ClockSetter() = default;
    // ntp_adjtime
    virtual int adjustTime(struct timex* tx) = 0;
    // settimeofday without a time zone
    virtual int setTimeOfDay(const struct timeval* tv) = 0;
};

// The setter in use (the system's unless one was installed).
ClockSetter& clockSetter();
// Installs setter (null: the system's again) and returns the previous one
// (null when it was the system's). The caller keeps ownership.
ClockSetter* setClockSetter(ClockSetter* setter) noexcept;

}  // namespace vexo
