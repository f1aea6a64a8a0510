// Smb3Packet: FSCTL_VALIDATE_NEGOTIATE_INFO, which has the server confirm,
// over the signed session, what the unprotected NEGOTIATE exchange said.
#include <cstdio>

#include "runtime/log.h"
#include "smb/client/smb3packet.h"
#include "wire/netbuf.h"
#include "smb/client/smb_channels.h"

namespace vexo {

namespace {

constexpr uint32_t kFsctlValidateNegotiateInfo = 0x00140204;
// Capabilities, Guid, SecurityMode, Dialect.
constexpr uint32_t kValidateOutputSize = 24;
constexpr uint64_t kNoFile = ~uint64_t{0};

}  // namespace

void Smb3Packet::validateNegotiate(NetBuf& msg, const NegotiateOffer& offer)
{
    const auto inputCount = static_cast<uint32_t>(4 + offer.clientGuid.size() + 2 + 2 + 2 * offer.dialects.size());
    writeIoctl(msg, kFsctlValidateNegotiateInfo, kNoFile, kNoFile, inputCount, kValidateOutputSize);
    msg.putUint32(offer.capabilities);
    msg.putData(offer.clientGuid.data(), offer.clientGuid.size());
    msg.putUint16(offer.securityMode);
    msg.putUint16(static_cast<uint16_t>(offer.dialects.size()));
    for (const uint16_t dialect : offer.dialects)
        msg.putUint16(dialect);
}

bool Smb3Packet::processValidateNegotiate(NetBuf& msg)
{
    uint32_t ctlCode = 0;
    const uint32_t outputCount = readIoctl(msg, ctlCode);
    if (ctlCode != kFsctlValidateNegotiateInfo || outputCount != kValidateOutputSize)
        return false;
    const uint32_t capabilities = msg.getUint32();
    const std::string guid = msg.getBytes(16);
    const uint16_t securityMode = msg.getUint16();
    const uint16_t dialect = msg.getUint16();
    const bool same = capabilities == m_capabilities && guid == m_serverGuid && securityMode == m_secMode &&
                      dialect == m_dialect;
    if (!same)
        VEXO_LOG(detail::smb3Channel(), Logger::ERROR,
                 "Negotiate validation: the server says capabilities 0x%x security mode 0x%x dialect 0x%x, its "
                 "NEGOTIATE answer said 0x%x, 0x%x, 0x%x%s",
                 capabilities, static_cast<unsigned>(securityMode), static_cast<unsigned>(dialect), m_capabilities,
                 static_cast<unsigned>(m_secMode), static_cast<unsigned>(m_dialect),
                 guid == m_serverGuid ? "" : " (another server GUID)");
    return same;
}

}  // namespace vexo
