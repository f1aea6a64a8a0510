// Smb1Packet: the negotiation, session and tree requests and the reading of
// their responses.
#include "smb/client/smb1packet.h"

#include <cstdio>

#include "runtime/error_util.h"
#include "runtime/log.h"
#include "smb/client/smbparams.h"
#include "smb/client/utf16text.h"
#include "wire/netbuf.h"
#include "smb/client/smb_channels.h"
#include "smb/client/smb1_header.h"

namespace vexo {

namespace {

// SESSION_SETUP_ANDX response: SecurityBlobLength, then ByteCount.
constexpr uint32_t kSetupBlobLengthAt = 43;
constexpr uint32_t kSetupByteCountAt = 45;
constexpr uint32_t kServerGuidSize = 16;
constexpr uint32_t kMaxBufferSizeLimit = 0xFFFF;
constexpr uint32_t kBufferTooSmall = 0xC0000023;
// EXTENDED_SECURITY, LEVEL_II_OPLOCKS, STATUS32, NT_SMBS, UNICODE.
constexpr uint32_t kClientCapabilities = 0x800000D4;
constexpr uint16_t kNoDialectChosen = 0xFFFF;

// The AndX block's head: the command, reserved byte and an AndXOffset to
// patch once the message is complete; returns the offset's position.
uint32_t putAndX(NetBuf& msg, uint8_t wordCount)
{
    msg.putUint8(wordCount);
    msg.putUint8(smb1::kNoAndX);
    msg.putUint8(0);
    const uint32_t at = msg.cursorOffset();
    msg.putUint16(0);
    return at;
}

// AndXOffset: the message's length from the SMB header on.
void patchAndX(NetBuf& msg, uint32_t at)
{
    msg.putUint16At(static_cast<uint16_t>(msg.size() - 4), at);
}

}  // namespace

void Smb1Packet::processNegotiate(NetBuf& msg, std::string& securityBlob)
{
    msg.setByteOrder(1);
    msg.setCursor(smb1::kWordCountAt);
    msg.getUint8();  // WordCount
    // A server that takes none of the dialects answers with index 0xFFFF
    // and nothing else.
    if (msg.getUint16() == kNoDialectChosen)
        throw SMBClientException(__FILE__, __LINE__, "SMB Negotiate: Server supports none of the dialects offered", 12);
    m_secMode = msg.getUint8();
    m_maxMpx = msg.getUint16();
    m_maxVCs = msg.getUint16();
    const uint32_t maxBufferSize = msg.getUint32();
    if (maxBufferSize > kMaxBufferSizeLimit) {
        char text[128];
        std::snprintf(text, sizeof(text), "SMB Negotiate: Maximum negotiated buffer size %u greater than 16-bit!!",
                      maxBufferSize);
        throw SMBClientException(__FILE__, __LINE__, text, static_cast<int>(kBufferTooSmall));
    }
    m_maxBufferSize = maxBufferSize;
    m_maxRawSize = msg.getUint32();
    m_sessionKey = msg.getUint32();
    m_capabilities = msg.getUint32();
    msg.getDataPointer(8);  // SystemTime
    msg.getUint16();        // ServerTimeZone
    const uint8_t challengeLength = msg.getUint8();
    const uint16_t byteCount = msg.getUint16();
    msg.getDataPointer(kServerGuidSize);

    const int64_t left = static_cast<int64_t>(msg.size()) - msg.cursorOffset();
    const int64_t expected = static_cast<int64_t>(challengeLength != 0 ? challengeLength : byteCount) - kServerGuidSize;
    if (left != expected) {
        char text[128];
        std::snprintf(text, sizeof(text), "SMB Negotiate: Bad bloblen (expected=%ld) (actual=%ld)",
                      static_cast<long>(left), static_cast<long>(expected));
        throw SMBClientException(__FILE__, __LINE__, text, 3);
    }
    securityBlob = msg.getBytes(static_cast<uint64_t>(left));
    VEXO_LOG(detail::packetChannel(), Logger::DEBUG, "Negotiated SMB dialect: NT LM 0.12");
}

void Smb1Packet::sessionSetup(NetBuf& msg, const std::string& securityBlob)
{
    msg.reset();
    writeHeader(msg, SMB_COM_SESSION_SETUP_ANDX);
    const uint32_t andX = putAndX(msg, 12);
    msg.putUint16(static_cast<uint16_t>(m_maxBufferSize));
    msg.putUint16(m_maxMpx);
    msg.putUint16(m_vcNumber);
    msg.putUint32(0);  // SessionKey
    msg.putUint16(static_cast<uint16_t>(securityBlob.size()));
    msg.putUint32(0);  // Reserved
    msg.putUint32(kClientCapabilities);
    const uint32_t byteCountAt = msg.cursorOffset();
    msg.putUint16(0);
    const uint32_t bytesFrom = msg.cursorOffset();
    msg.putData(securityBlob.data(), securityBlob.size());
    if ((msg.cursorOffset() & 1) != 0)
        msg.putUint8(0);
    putUtf16le(msg, "Unix", true);            // NativeOS
    putUtf16le(msg, "KIV SMB Client", true);  // NativeLanMan
    msg.putUint16(0);                         // PrimaryDomain: empty
    msg.putUint16At(static_cast<uint16_t>(msg.cursorOffset() - bytesFrom), byteCountAt);
    patchAndX(msg, andX);
}

void Smb1Packet::processSessionSetup(NetBuf& msg, std::string& securityBlob, uint64_t& sessionId)
{
    msg.setByteOrder(1);
    sessionId = msg.getUint16At(smb1::kUidAt);
    const uint16_t blobLength = msg.getUint16At(kSetupBlobLengthAt);
    msg.setCursor(kSetupByteCountAt);
    msg.getUint16();  // ByteCount
    if (blobLength != 0)
        securityBlob = msg.getBytes(blobLength);
}

void Smb1Packet::logoff(NetBuf& msg)
{
    writeHeader(msg, SMB_COM_LOGOFF_ANDX);
    const uint32_t andX = putAndX(msg, 2);
    msg.putUint16(0);  // ByteCount
    patchAndX(msg, andX);
}

void Smb1Packet::treeConnect(NetBuf& msg, const SmbParams& params)
{
    const std::string path = utf8ToUtf16le(params.getTreeName(true));
    const std::string service = params.getService();
    writeHeader(msg, SMB_COM_TREE_CONNECT_ANDX);
    const uint32_t andX = putAndX(msg, 4);
    msg.putUint16(0);  // Flags
    msg.putUint16(1);  // PasswordLength
    msg.putUint16(static_cast<uint16_t>(path.size() + service.size() + 4));
    msg.putUint8(0);  // Password
    msg.putData(path.data(), path.size());
    msg.putUint16(0);
    msg.putString(service, true);
    patchAndX(msg, andX);
}

void Smb1Packet::processTreeConnect(NetBuf& msg, uint32_t& treeId)
{
    msg.setByteOrder(1);
    treeId = msg.getUint16At(smb1::kTidAt);
}

void Smb1Packet::treeDisconnect(NetBuf& msg, uint32_t treeId)
{
    writeHeader(msg, SMB_COM_TREE_DISCONNECT);
    msg.putUint16At(static_cast<uint16_t>(treeId), smb1::kTidAt);
    msg.putUint8(0);   // WordCount
    msg.putUint16(0);  // ByteCount
}

}  // namespace vexo
