// Smb2Packet: the header, identity and signature fields, the checks of every
// response with the error and "pending" paths, print and the command names.
#include "smb/client/smb2packet.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "runtime/error_util.h"
#include "runtime/log.h"
#include "smb/client/answerbounds.h"
#include "smb/utils/bufguard.h"
#include "wire/netbuf.h"
#include "smb/client/smb_channels.h"
#include "smb/client/smb2_header.h"

namespace vexo {

namespace {

// Buffer offsets of the SMB2 header fields.
constexpr uint32_t kCommandAt = 16;
constexpr uint32_t kFlagsAt = 20;
constexpr uint32_t kMessageIdAt = 28;
constexpr uint32_t kSignatureAt = 52;
constexpr std::size_t kSignatureSize = 16;
constexpr uint16_t kHeaderSize = 64;
constexpr uint32_t kProcessId = 0xFEFF;

constexpr uint32_t kFlagAsyncCommand = 0x00000002;
constexpr uint32_t kFlagSigned = 0x00000008;
constexpr uint32_t kFlagDfsOperations = 0x10000000;
// Statuses of error severity (top two bits 11).
constexpr uint32_t kSeverityError = 0xC0000000;

const char kSmb2Protocol[] = "\xFESMB";

[[noreturn]] void raiseSmb2Client(const char* file, int line, int code, const char* format, int a, int b)
{
    char text[160];
    std::snprintf(text, sizeof(text), format, a, b);
    throw SMBClientException(file, line, text, code);
}

}  // namespace

Smb2Packet::Smb2Packet() : SmbPacket(kProcessId, 0) {}

uint32_t Smb2Packet::getMaxReadSize()
{
    return m_maxReadSize;
}

uint32_t Smb2Packet::getMaxWriteSize()
{
    return m_maxWriteSize;
}

uint32_t Smb2Packet::getMaxTransactSize()
{
    return m_maxTransactSize;
}

void Smb2Packet::copyFieldsFrom(const Smb2Packet& other)
{
    m_pid = other.m_pid;
    m_pathIsCaseless = other.m_pathIsCaseless;
    m_supportLongName = other.m_supportLongName;
    m_knowExtendedAttr = other.m_knowExtendedAttr;
    m_pathIsDFS = other.m_pathIsDFS;
    m_mesgIsSigned = other.m_mesgIsSigned;
    m_mesgIsEncrypted = other.m_mesgIsEncrypted;
    m_async = other.m_async;
    m_secMode = other.m_secMode;
    m_capabilities = other.m_capabilities;
    m_vcNumber = other.m_vcNumber;
    m_maxTransactSize = other.m_maxTransactSize;
    m_maxReadSize = other.m_maxReadSize;
    m_maxWriteSize = other.m_maxWriteSize;
    asyncResponse = other.asyncResponse;
    m_serverGuid = other.m_serverGuid;
    m_dialect = other.m_dialect;
}

uint32_t Smb2Packet::headerFlags() const
{
    // Never the signed flag: only signing a request sets it.
    return m_pathIsDFS ? kFlagDfsOperations : 0;
}

void Smb2Packet::writeHeader(NetBuf& msg, uint16_t command)
{
    asyncResponse = false;
    msg.setByteOrder(1);
    msg.putUint32(0);  // the session header, filled when sent
    msg.putData(kSmb2Protocol, 4);
    msg.putUint16(kHeaderSize);
    msg.putUint16(0);  // CreditCharge
    msg.putUint32(0);  // Status
    msg.putUint16(command);
    msg.putUint16(0);  // CreditRequest
    msg.putUint32(headerFlags());
    msg.putUint32(0);  // NextCommand
    msg.putFill(0, 8);  // MessageId
    msg.putUint32(m_pid);
    msg.putUint32(0);   // TreeId
    msg.putFill(0, 8);  // SessionId
    msg.putFill(0, kSignatureSize);
}

void Smb2Packet::prepareSignatureField(NetBuf& msg, uint32_t)
{
    BufGuard keep(msg);
    msg.setCursor(kSignatureAt);
    msg.putFill(0, kSignatureSize);
}

void Smb2Packet::setMessageId(NetBuf& msg, uint32_t messageId)
{
    BufGuard keep(msg);
    msg.setByteOrder(1);
    msg.putUint32At(messageId, kMessageIdAt);
    msg.putUint32At(0, kMessageIdAt + 4);
}

void Smb2Packet::setSessionId(NetBuf& msg, uint64_t sessionId)
{
    BufGuard keep(msg);
    msg.setByteOrder(1);
    msg.putUint64At(&sessionId, smb2::kSessionIdAt);
}

void Smb2Packet::setTreeId(NetBuf& msg, uint32_t treeId)
{
    BufGuard keep(msg);
    msg.setByteOrder(1);
    msg.putUint32At(treeId, smb2::kTreeIdAt);
}

void Smb2Packet::setSignature(NetBuf& msg, const std::string& signature)
{
    BufGuard keep(msg);
    msg.setByteOrder(1);
    // A session is set up unsigned: the key comes out of it.
    if (msg.getUint16At(kCommandAt) == SESSION_SETUP)
        return;
    msg.putUint32At(msg.getUint32At(kFlagsAt) | kFlagSigned, kFlagsAt);
    msg.putDataAt(signature.data(), std::min(signature.size(), kSignatureSize), kSignatureAt);
}

void Smb2Packet::takeSignature(NetBuf& msg, std::string& signature, uint32_t refill)
{
    {
        BufGuard keep(msg);
        msg.setCursor(kSignatureAt);
        signature = msg.getBytes(kSignatureSize);
    }
    if (refill != 0)
        prepareSignatureField(msg, 0);
}

bool Smb2Packet::supportSign()
{
    return (m_secMode & 0x1) != 0;
}

bool Smb2Packet::signRequired()
{
    return supportSign() && (m_secMode & 0x2) != 0;
}

std::string Smb2Packet::signAlgorithmName()
{
    return "hmac-sha256";
}

uint32_t Smb2Packet::checkNbtHeader(NetBuf& msg)
{
    msg.setCursor(0);
    msg.setByteOrder(0);
    const uint8_t type = msg.getUint8();
    msg.setCursor(0);
    const uint32_t length = msg.getUint32() & 0xFFFFFF;
    if (type != 0)
        throw SMBClientException(__FILE__, __LINE__, "Bad NBT message type.", 2);
    const uint64_t received = msg.size() - 4;
    if (length != received)
        raiseSmb2Client(__FILE__, __LINE__, 3, "Bad packet size: Expected=%dReceived=%d", static_cast<int>(length),
                        static_cast<int>(received));
    return length;
}

void Smb2Packet::readResponse(NetBuf& msg, const std::string&)
{
    checkNbtHeader(msg);
    msg.setByteOrder(1);
    msg.setCursor(smb2::kHeaderAt);
    const std::string protocol = msg.getBytes(4);
    if (std::memcmp(protocol.data(), kSmb2Protocol, 4) != 0)
        throw SMBClientException(__FILE__, __LINE__, "Bad SMB2 ProtocolId.", 2);
    const uint16_t headerSize = msg.getUint16();
    if (headerSize != kHeaderSize)
        raiseSmb2Client(__FILE__, __LINE__, 3, "Bad SMB2 Header size: Expected=%dReceived=%d", kHeaderSize, headerSize);
    msg.getUint16();  // CreditCharge
    const uint32_t status = msg.getUint32();
    const uint16_t command = msg.getUint16();
    msg.getUint16();  // CreditResponse: the one request in flight needs no more
    const uint32_t flags = msg.getUint32();
    m_mesgIsSigned = (flags & kFlagSigned) != 0;
    asyncResponse = (flags & kFlagAsyncCommand) != 0;
    m_pathIsDFS = (flags & kFlagDfsOperations) != 0;
    msg.getUint32();  // NextCommand
    const uint64_t messageId = msg.getUint64();
    if (asyncResponse) {
        const uint64_t asyncId = msg.getUint64();
        VEXO_LOG(detail::smb2Channel(), Logger::DEBUG, "SMB2 Server responded with async command, async id=%llx",
                 static_cast<unsigned long long>(asyncId));
    } else {
        msg.getUint32();  // ProcessId
        msg.getUint32();  // TreeId
    }
    msg.getUint64();  // SessionId
    msg.getDataPointer(kSignatureSize);
    m_answerTag = MessageTag{messageId, 0, command};
    m_answerStatus = status;
    checkSmb2AnswerBounds(msg, command, status);
}

void Smb2Packet::raiseStatus(NetBuf& msg)
{
    msg.setByteOrder(1);
    msg.setCursor(smb2::kHeaderAt + kHeaderSize);
    if (interimAnswer()) {
        char text[128];
        std::snprintf(text, sizeof(text), "Server responded rc %x that  request is being processed (SMB2 cmd=%x)",
                      m_answerStatus, static_cast<unsigned>(m_answerTag.command));
        throw SMBException(__FILE__, __LINE__, text, PENDING);
    }
    if (m_answerStatus != 0)
        processSmb2Error(msg, m_answerStatus);
}

MessageTag Smb2Packet::requestTag(NetBuf& msg)
{
    BufGuard keep(msg);
    msg.setByteOrder(1);
    return MessageTag{msg.getUint64At(kMessageIdAt), 0, msg.getUint16At(kCommandAt)};
}

bool Smb2Packet::interimAnswer() const
{
    return m_answerStatus == STATUS_PENDING && asyncResponse;
}

bool Smb2Packet::unsignedAnswerAllowed() const
{
    return interimAnswer() || (m_answerTag.command == SESSION_SETUP && m_answerStatus == STATUS_MORE_PROCESSING_REQUIRED);
}

void Smb2Packet::processSmb2Error(NetBuf& msg, uint32_t status)
{
    // The session set-up reads this response's blob and session id next:
    // the body stays unread.
    if (status != STATUS_MORE_PROCESSING_REQUIRED) {
        const uint16_t size = msg.getUint16();
        VEXO_LOG(detail::smb2Channel(), Logger::DEBUG, "Size of SMB2_Error packet is %d", static_cast<int>(size));
        msg.getUint16();  // Reserved
        const uint32_t byteCount = msg.getUint32();
        // Error data never turns an error into a success; a warning that
        // carries data (a short read of a longer answer) is parsed.
        if (byteCount != 0 && status < kSeverityError)
            return;
    }
    raiseServerStatus(__FILE__, __LINE__, status);
}

int Smb2Packet::getProto()
{
    return 2;
}

void Smb2Packet::print()
{
    SmbPacket::print();
    std::printf("m_maxTransactSize:%u\n", m_maxTransactSize);
    std::printf("m_maxReadSize:%u\n", m_maxReadSize);
    std::printf("m_maxWriteSize:%u\n", m_maxWriteSize);
}

bool Smb2Packet::isSupportedDialect(uint16_t dialect)
{
    return dialect == DIALECT_202;
}

std::string Smb2Packet::commandName(uint16_t command)
{
    static constexpr const char* names[] = {
        "SMB2 NEGOTIATE",   "SMB2 SESSION_SETUP", "SMB2 LOGOFF",        "SMB2 TREE_CONNECT",
        "SMB2 TREE_DISCONNECT", "SMB2 CREATE",    "SMB2 CLOSE",         "SMB2 FLUSH",
        "SMB2 READ",        "SMB2 WRITE",         "SMB2 LOCK",          "SMB2 IOCTL",
        "SMB2 CANCEL",      "SMB2 ECHO",          "SMB2 QUERY_DIRECTORY", "SMB2 CHANGE_NOTIFY",
        "SMB2 QUERY_INFO",  "SMB2 SET_INFO",      "SMB2 OPLOCK_BREAK",
    };
    if (command < std::size(names))
        return names[command];
    char text[32];
    std::snprintf(text, sizeof(text), "Unknown SMB2 cmd 0x%x", static_cast<unsigned>(command));
    return text;
}

std::string Smb2Packet::commandNameOf(NetBuf& msg)
{
    BufGuard keep(msg);
    msg.setByteOrder(1);
    return commandName(msg.getUint16At(kCommandAt));
}

}  // namespace vexo
