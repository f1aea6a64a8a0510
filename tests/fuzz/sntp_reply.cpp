// fuzz-depends: vexo
// SNTP replies are outside bytes. The input is the request's transmit time
// (8 bytes, big-endian, as sent) followed by the datagram as received. The
// checks, the conversions and the clock decision that follow an accepted
// reply must stay free of undefined behaviour for any bytes; the clock is
// changed only through a setter that records nothing.
#include "discovery/adsettime.h"
#include "runtime/error_util.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

class NoClock : public vexo::ClockSetter {
public:
    int adjustTime(struct timex*) override { return 5; }  // TIME_ERROR: also take the step path
    int setTimeOfDay(const struct timeval*) override { return -1; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vexo;
    if (size < 8)
        return 0;
    static NoClock noClock;
    setClockSetter(&noClock);

    const NtpTimestamp t1 = readNtpTimestamp(data);
    uint8_t packet[NTP_PACKET_SIZE] = {};
    const size_t received = size - 8;
    // A longer datagram is cut to the buffer, as the receive does.
    std::memcpy(packet, data + 8, received < sizeof(packet) ? received : sizeof(packet));
    const size_t kept = received < sizeof(packet) ? received : sizeof(packet);
    if (checkNtpReply(packet, kept, t1) != NtpReplyCheck::Accepted)
        return 0;

    const NtpTimestamp t2 = hostNtpTimestamp(packet, 32);
    const NtpTimestamp t3 = hostNtpTimestamp(packet, 40);
    // T4: the transmit time read back a little later, in the fuzzer's terms.
    const NtpTimestamp t4{t1.fraction ^ t3.fraction, t1.seconds + (t2.seconds & 0xFF)};
    const int64_t offset = ntpOffset(t1, t2, t3, t4);
    (void)ntpOffsetMicroseconds(offset);
    (void)ntpToUnixSeconds(t3);
    (void)ntpToMicroseconds(t3);
    try {
        correctClock("fuzz.example.test", offset, t3, packet[0] >> 6, (packet[1] & 1) != 0);
    } catch (const VEXOException&) {
        // a refused step beyond 5 s
    }
    return 0;
}
