// NTP timestamp arithmetic and the checks of one received SNTP datagram.
#include "discovery/adsettime.h"

#include <cstring>

namespace vexo {

// Expects microseconds in 0..999999. The multiplier is 2^32 / 10^6 scaled by 2^19, so a shift
// replaces the division and the product fits 64 bits: 500000 gives 0x80000000, half a second.
NtpTimestamp ntpFromUnix(int64_t seconds, int64_t microseconds) noexcept
{
    NtpTimestamp ts;
    ts.seconds = static_cast<uint32_t>(static_cast<uint64_t>(seconds) + NTP_UNIX_EPOCH_DELTA);
    // microseconds * 2^32 / 10^6, rounded down.
    ts.fraction = static_cast<uint32_t>((static_cast<uint64_t>(microseconds) * 2251799814ull) >> 19);
    return ts;
}

int64_t ntpToUnixSeconds(const NtpTimestamp& ts) noexcept
{
    // Both operands are widened first, so a time before 1970 comes out negative instead of
    // wrapping.
    return static_cast<int64_t>(ts.seconds) - static_cast<int64_t>(NTP_UNIX_EPOCH_DELTA);
}

int64_t ntpToMicroseconds(const NtpTimestamp& ts) noexcept
{
    return static_cast<int64_t>((static_cast<uint64_t>(ts.fraction) * 1000000ull) >> 32);
}

// Equal delays on the two legs cancel out: t1=10, t2=15, t3=16, t4=13 s give (5 + 3) / 2 = 4 s.
// The result counts units of 2^-32 s.
int64_t ntpOffset(const NtpTimestamp& t1, const NtpTimestamp& t2, const NtpTimestamp& t3,
                  const NtpTimestamp& t4) noexcept
{
    // Wrapping differences: the era of the seconds field does not matter.
    const uint64_t there = static_cast<uint64_t>(t2.fixed()) - static_cast<uint64_t>(t1.fixed());
    const uint64_t back = static_cast<uint64_t>(t3.fixed()) - static_cast<uint64_t>(t4.fixed());
    return static_cast<int64_t>(there + back) / 2;
}

// Half a second, 2^31, gives 500000; the shift rounds negative offsets downwards.
int64_t ntpOffsetMicroseconds(int64_t offset) noexcept
{
    // 128 bits: a slew limit of years would overflow the 64-bit product.
    return static_cast<int64_t>((static_cast<__int128>(offset) * 1000000) >> 32);
}

NtpTimestamp readNtpTimestamp(const uint8_t* at) noexcept
{
    NtpTimestamp ts;
    ts.seconds = (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
    ts.fraction = (uint32_t{at[4]} << 24) | (uint32_t{at[5]} << 16) | (uint32_t{at[6]} << 8) | at[7];
    return ts;
}

void writeNtpTimestamp(uint8_t* at, const NtpTimestamp& ts) noexcept
{
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(ts.seconds >> (24 - 8 * i));
        at[4 + i] = static_cast<uint8_t>(ts.fraction >> (24 - 8 * i));
    }
}

// Reads the fraction-first, host-order layout that checkNtpReply leaves in the packet, not the
// wire layout.
NtpTimestamp hostNtpTimestamp(const uint8_t* packet, std::size_t offset) noexcept
{
    NtpTimestamp ts;
    std::memcpy(&ts.fraction, packet + offset, 4);
    std::memcpy(&ts.seconds, packet + offset + 4, 4);
    return ts;
}

NtpReplyCheck checkNtpReply(uint8_t* packet, std::size_t received, const NtpTimestamp& t1) noexcept
{
    if (received != NTP_PACKET_SIZE)
        return NtpReplyCheck::BadSize;
    // The three timestamps are rewritten in place before the header is judged, so a rejected
    // packet of the right size is altered too; a second call would scramble them.
    for (const std::size_t offset : {std::size_t{24}, std::size_t{32}, std::size_t{40}}) {
        const NtpTimestamp ts = readNtpTimestamp(packet + offset);
        std::memcpy(packet + offset, &ts.fraction, 4);
        std::memcpy(packet + offset + 4, &ts.seconds, 4);
    }
    // A first byte of 0x24 splits into leap 0, version 4, mode 4 (server).
    const unsigned leap = packet[0] >> 6;
    const unsigned version = (packet[0] >> 3) & 0x7;
    const unsigned mode = packet[0] & 0x7;
    if (version <= 2)
        return NtpReplyCheck::BadVersion;
    if (mode != 4)
        return NtpReplyCheck::BadMode;
    // A server echoes the request's transmit time here, so a mismatch means the datagram does not
    // answer this request.
    if (!(hostNtpTimestamp(packet, 24) == t1))
        return NtpReplyCheck::BadOriginate;
    if (leap == 3)
        return NtpReplyCheck::NotSynced;
    return NtpReplyCheck::Accepted;
}

}  // namespace vexo
