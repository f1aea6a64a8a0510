// fuzz-depends: vexo
// Bytes as the datagrams an SNTP exchange receives: the request's transmit
// time (8 bytes, big-endian), then up to five datagrams, each a sender
// (family byte, IPv4 address, port, 7 bytes) and a length byte before its
// bytes, cut to the 48-byte buffer as the receive cuts them. Each goes
// through the acceptance of the exchange until one is taken; a taken one
// came from the server's address and port and carries the request's time.
#include "discovery/adsettime.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vexo;
    if (size < 8)
        return 0;
    const NtpTimestamp sent = readNtpTimestamp(data);
    size_t at = 8;

    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(123);
    target.sin_addr.s_addr = htonl(0xC0000201);  // 192.0.2.1

    for (int attempt = 0; attempt < 5 && at + 8 <= size; ++attempt) {
        sockaddr_in from{};
        from.sin_family = (data[at] & 1) ? AF_INET : AF_INET6;
        std::memcpy(&from.sin_addr.s_addr, data + at + 1, 4);
        std::memcpy(&from.sin_port, data + at + 5, 2);
        const size_t length = std::min<size_t>(data[at + 7], size - at - 8);
        at += 8;
        uint8_t packet[NTP_PACKET_SIZE] = {};
        const size_t received = std::min<size_t>(length, sizeof packet);
        std::memcpy(packet, data + at, received);
        at += length;
        const std::string refused = ntpDatagramRejection(target, from, packet, received, sent, "192.0.2.1");
        if (refused.empty()) {
            if (from.sin_addr.s_addr != target.sin_addr.s_addr || from.sin_port != target.sin_port ||
                received != NTP_PACKET_SIZE || !(hostNtpTimestamp(packet, 24) == sent))
                __builtin_trap();
            (void)ntpToUnixSeconds(hostNtpTimestamp(packet, 40));
            break;
        }
    }
    return 0;
}
