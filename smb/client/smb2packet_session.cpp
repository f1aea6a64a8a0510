// Smb2Packet: the NEGOTIATE response, SESSION_SETUP, LOGOFF, TREE_CONNECT
// and TREE_DISCONNECT.
#include "smb/client/smb2packet.h"

#include <cstdio>

#include "runtime/error_util.h"
#include "runtime/log.h"
#include "smb/client/smbparams.h"
#include "smb/client/utf16text.h"
#include "wire/netbuf.h"
#include "smb/client/smb_channels.h"
#include "smb/client/smb2_header.h"

namespace vexo {

namespace {

// Buffer offsets: the header starts at 4, the body at 68.
constexpr uint32_t kSmb2ServerGuidSize = 16;
// SESSION_SETUP: the token follows the 24-byte fixed part.
constexpr uint16_t kSetupBufferOffset = 88;
constexpr uint8_t kSigningRequired = 0x02;

// The request body's fixed part is complete: what follows starts at this
// offset from the SMB2 header.
uint16_t headerOffsetOfCursor(const NetBuf& msg)
{
    return static_cast<uint16_t>(msg.cursorOffset() - 4);
}

// A security buffer where its header offset says; past the message is
// malformed (NetBuf's own check).
std::string blobAt(NetBuf& msg, uint16_t headerOffset, uint16_t length)
{
    msg.setCursor(smb2::kHeaderAt + headerOffset);
    return msg.getBytes(length);
}

}  // namespace

void Smb2Packet::processNegotiate(NetBuf& msg, std::string& securityBlob)
{
    msg.setByteOrder(1);
    msg.setCursor(smb2::kBodyAt);
    msg.getUint16();  // StructureSize
    m_secMode = msg.getUint16();
    const uint16_t dialect = msg.getUint16();
    if (!isSupportedDialect(dialect)) {
        char text[64];
        std::snprintf(text, sizeof(text), "Unsupportd SMB2 dialect is used: %x", static_cast<unsigned>(dialect));
        throw SMBClientException(__FILE__, __LINE__, text, 12);
    }
    VEXO_LOG(detail::smb2Channel(), Logger::DEBUG, "Negotiated SMB dialect: 0x%x", static_cast<unsigned>(dialect));
    m_dialect = dialect;
    msg.getUint16();  // NegotiateContextCount
    m_serverGuid = msg.getBytes(kSmb2ServerGuidSize);
    m_capabilities = msg.getUint32();
    m_maxTransactSize = msg.getUint32();
    m_maxReadSize = msg.getUint32();
    m_maxWriteSize = msg.getUint32();
    msg.getUint64();  // SystemTime
    msg.getUint64();  // ServerStartTime
    const uint16_t blobOffset = msg.getUint16();
    const uint16_t blobLength = msg.getUint16();
    msg.getUint32();  // NegotiateContextOffset
    if (blobLength != 0)
        securityBlob = blobAt(msg, blobOffset, blobLength);
}

void Smb2Packet::sessionSetup(NetBuf& msg, const std::string& securityBlob)
{
    msg.reset();
    writeHeader(msg, SESSION_SETUP);
    msg.putUint16(25);  // StructureSize
    msg.putUint8(0);    // Flags
    msg.putUint8(kSigningRequired);
    msg.putUint32(0);  // Capabilities
    msg.putUint32(0);  // Channel
    msg.putUint16(kSetupBufferOffset);
    msg.putUint16(static_cast<uint16_t>(securityBlob.size()));
    msg.putFill(0, 8);  // PreviousSessionId
    msg.putData(securityBlob.data(), securityBlob.size());
}

void Smb2Packet::processSessionSetup(NetBuf& msg, std::string& securityBlob, uint64_t& sessionId)
{
    msg.setByteOrder(1);
    msg.setCursor(smb2::kBodyAt);
    msg.getUint16();  // StructureSize
    const uint16_t sessionFlags = msg.getUint16();
    VEXO_LOG(detail::smb2Channel(), Logger::DEBUG, "Session flags received: %x", static_cast<unsigned>(sessionFlags));
    const uint16_t blobOffset = msg.getUint16();
    const uint16_t blobLength = msg.getUint16();
    if (blobLength != 0)
        securityBlob = blobAt(msg, blobOffset, blobLength);
    sessionId = msg.getUint64At(smb2::kSessionIdAt);
}

void Smb2Packet::logoff(NetBuf& msg)
{
    writeHeader(msg, LOGOFF);
    msg.putUint16(4);  // StructureSize
    msg.putUint16(0);  // Reserved
}

void Smb2Packet::treeConnect(NetBuf& msg, const SmbParams& params)
{
    const std::string path = utf8ToUtf16le(params.getTreeName(true));
    writeHeader(msg, TREE_CONNECT);
    msg.putUint16(9);  // StructureSize
    msg.putUint16(0);  // Reserved
    const uint32_t pathOffsetAt = msg.cursorOffset();
    msg.putUint16(0);
    msg.putUint16(static_cast<uint16_t>(path.size()));
    msg.putUint16At(headerOffsetOfCursor(msg), pathOffsetAt);
    msg.putData(path.data(), path.size());
}

void Smb2Packet::processTreeConnect(NetBuf& msg, uint32_t& treeId)
{
    msg.setByteOrder(1);
    treeId = msg.getUint32At(smb2::kTreeIdAt);
}

void Smb2Packet::treeDisconnect(NetBuf& msg, uint32_t treeId)
{
    writeHeader(msg, TREE_DISCONNECT);
    msg.putUint32At(treeId, smb2::kTreeIdAt);
    msg.putUint16(4);  // StructureSize
    msg.putUint16(0);  // Reserved
}

}  // namespace vexo
