// Layer choice and packet reassembly of the GSSAPI security layer.
#include "binding/ldapext/sasl/seclayer.h"

#include "binding/ldapext/debuglog.h"
#include "binding/ldapext/sasl/secprops.h"

#include <algorithm>

namespace lx::sasl {
namespace {

// Rows: level; columns: the offer's bits 4 2 1 as 0 to 7.
constexpr unsigned char kLayerTable[4][8] = {
    {0, 1, 0, 1, 0, 1, 0, 1},
    {0, 1, 2, 2, 4, 4, 6, 6},
    {0, 0, 0, 0, 4, 4, 6, 6},
    {0, 0, 2, 2, 0, 0, 2, 2},
};

constexpr const char* kLevelNames[4] = {"No Security Layer", "Allow Privacy Integrity", "Require Privacy ",
                                        "Integrity Only"};

}  // namespace

unsigned chooseLayer(int level, unsigned offer)
{
    if (level < 0 || level > 3)
        return 0;
    return kLayerTable[level][offer & 7];
}

std::uint32_t correctedMaxOutput(std::uint32_t serverMax, std::uint32_t inputLimit)
{
    if (serverMax < inputLimit)
        return 2 * serverMax - inputLimit;
    return inputLimit;
}

int negotiateLayer(int level, const unsigned char* offer, std::size_t length, std::uint32_t maxRecvBuf,
                   const WrapSizeLimit& wrapSizeLimit, LayerOutcome& out)
{
    if (offer == nullptr || length < 4)
        return SASL_FAIL;
    const unsigned offered = offer[0] & 7;
    const std::uint32_t serverMax =
        (static_cast<std::uint32_t>(offer[1]) << 16) | (static_cast<std::uint32_t>(offer[2]) << 8) | offer[3];
    out = LayerOutcome{};
    out.maxOutput = serverMax;
    const unsigned choice = chooseLayer(level, offered);
    const char* levelName = level >= 0 && level <= 3 ? kLevelNames[level] : "";
    LX_DEBUG(detail::LDAP_DBG_TRACE, false, "get_my_ssfcap: Rrequest security level %d (%s); we selected %d layer\n",
             level, levelName, static_cast<int>(choice));
    if ((choice & LAYER_PRIVACY) != 0 || (choice & LAYER_INTEGRITY) != 0) {
        out.confidential = (choice & LAYER_PRIVACY) != 0;
        out.ssf = out.confidential ? 56 : 1;
        if (wrapSizeLimit)
            out.maxOutput = correctedMaxOutput(serverMax, wrapSizeLimit(serverMax));
    } else if ((choice & LAYER_NONE) == 0) {
        LX_DEBUG(detail::LDAP_DBG_ANY, false, "There's no appropriate security layer (server has -%d; we need - %s.\n",
                 static_cast<int>(offered), levelName);
        return SASL_NOTSUPPORTED_LAYER;
    }
    out.choice = choice;
    const std::uint32_t announced = std::min(maxRecvBuf, MAX_LAYER_BUFFER);
    out.reply = {static_cast<unsigned char>(choice), static_cast<unsigned char>(announced >> 16),
                 static_cast<unsigned char>(announced >> 8), static_cast<unsigned char>(announced)};
    return SASL_OK;
}

PacketDecoder::PacketDecoder(std::uint32_t maxRecvBuf) : m_capacity(std::min(maxRecvBuf, MAX_LAYER_BUFFER)) {}

int PacketDecoder::decode(const unsigned char* input, std::size_t length, const Unwrap& unwrap,
                          const unsigned char** output, std::size_t* outputLength)
{
    if ((input == nullptr && length != 0) || output == nullptr || outputLength == nullptr)
        return -7;
    m_output.clear();
    *output = nullptr;
    *outputLength = 0;
    while (length > 0) {
        if (m_lengthNeeded > 0) {
            const std::size_t take = std::min<std::size_t>(m_lengthNeeded, length);
            std::copy(input, input + take, m_lengthBytes.begin() + (4 - m_lengthNeeded));
            m_lengthNeeded -= static_cast<unsigned>(take);
            input += take;
            length -= take;
            if (m_lengthNeeded > 0)
                break;
            m_packetLength = (static_cast<std::uint32_t>(m_lengthBytes[0]) << 24)
                             | (static_cast<std::uint32_t>(m_lengthBytes[1]) << 16)
                             | (static_cast<std::uint32_t>(m_lengthBytes[2]) << 8) | m_lengthBytes[3];
            if (m_packetLength == 0)
                return SASL_FAIL;
            if (m_packetLength > m_capacity) {
                if (m_packetLength > MAX_LAYER_BUFFER - 1 || m_capacity > MAX_LAYER_BUFFER) {
                    LX_DEBUG(detail::LDAP_DBG_ANY, false, "ERROR gssapi_decode: encoded packet larger than max: %d.\n",
                             static_cast<int>(MAX_LAYER_BUFFER));
                    return SASL_BUFOVER;
                }
                m_capacity = std::min<std::uint32_t>(2 * m_packetLength, MAX_LAYER_BUFFER);
                LX_DEBUG(detail::LDAP_DBG_ANY, false,
                         "gssapi_decode: encoded packet size greater than current buffer increased the buffer to two "
                         "times the requested length: %d\n",
                         static_cast<int>(m_capacity));
            }
            m_packet.clear();
            m_packet.reserve(m_packetLength);
        }
        const std::size_t take = std::min<std::size_t>(m_packetLength - m_packet.size(), length);
        m_packet.insert(m_packet.end(), input, input + take);
        input += take;
        length -= take;
        if (m_packet.size() < m_packetLength)
            break;
        const int rc = unwrap(m_packet.data(), m_packet.size(), m_output);
        m_lengthNeeded = 4;
        if (rc != 0)
            return rc < 0 ? rc : SASL_FAIL;
    }
    if (!m_output.empty()) {
        *output = m_output.data();
        *outputLength = m_output.size();
    }
    return SASL_OK;
}

}  // namespace lx::sasl
