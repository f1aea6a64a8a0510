// The RFC 4752 security layer of the GSSAPI client without the GSS calls:
// the choice of layer from the server's offer, the client's reply, the
// maximum output size, and the reassembly of incoming security-layer
// packets (4-byte big-endian length, then a wrap token) around an unwrap
// function the caller supplies.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace lx::sasl {

// Layer bits of the offer and the choice.
inline constexpr unsigned LAYER_NONE = 1;
inline constexpr unsigned LAYER_INTEGRITY = 2;
inline constexpr unsigned LAYER_PRIVACY = 4;

// The layer bits the client answers for level (0-3) and an offer (its bits
// 1, 2 and 4); 0 when nothing acceptable is offered.
unsigned chooseLayer(int level, unsigned offer);

// The largest input whose wrap fits serverMax (gss_wrap_size_limit).
using WrapSizeLimit = std::function<std::uint32_t(std::uint32_t serverMax)>;

// The maximum output size after the wrap-size correction.
std::uint32_t correctedMaxOutput(std::uint32_t serverMax, std::uint32_t inputLimit);

struct LayerOutcome {
    std::array<unsigned char, 4> reply{};  // to be wrapped without confidentiality
    unsigned choice = 0;
    int ssf = 0;                // 0 none, 1 integrity, 56 privacy
    bool confidential = false;  // wrap outgoing data with privacy
    std::uint32_t maxOutput = 0;
};

// State 2 of the exchange over the unwrapped offer: 0 with out filled; -1 for
// an offer shorter than 4 bytes; -29 when no layer fits level (with its
// debug line).
int negotiateLayer(int level, const unsigned char* offer, std::size_t length, std::uint32_t maxRecvBuf,
                   const WrapSizeLimit& wrapSizeLimit, LayerOutcome& out);

// Unwraps one whole packet into out (appending); 0 or a negative code.
using Unwrap = std::function<int(const unsigned char* token, std::size_t length, std::vector<unsigned char>& out)>;

// Reassembles the packets of one direction of a connection.
class PacketDecoder {
public:
    explicit PacketDecoder(std::uint32_t maxRecvBuf);

    // Feeds input; *output (valid until the next call) and *outputLength
    // receive every packet this call completed, unwrapped and appended. 0;
    // -1 for a packet of length 0 or a failed unwrap; -3 for a packet larger
    // than a security layer can carry.
    int decode(const unsigned char* input, std::size_t length, const Unwrap& unwrap, const unsigned char** output,
               std::size_t* outputLength);

    std::uint32_t capacity() const { return m_capacity; }

private:
    std::uint32_t m_capacity;
    unsigned m_lengthNeeded = 4;
    std::array<unsigned char, 4> m_lengthBytes{};
    std::uint32_t m_packetLength = 0;
    std::vector<unsigned char> m_packet;
    std::vector<unsigned char> m_output;
};

}  // namespace lx::sasl
