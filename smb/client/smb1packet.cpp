// Smb1Packet: the header, identity and signature fields, the validation of
// every response, print and the command names.
#include "smb/client/smb1packet.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "runtime/error_util.h"
#include "smb/client/answerbounds.h"
#include "smb/utils/bufguard.h"
#include "wire/netbuf.h"
#include "smb/client/smb1_header.h"

namespace vexo {

namespace {

// Buffer offsets of the SMB1 header fields (the session header is 0-3).
constexpr uint32_t kProtocolAt = 4;
constexpr uint32_t kSmb1CommandAt = 8;
constexpr uint32_t kFlags2At = 14;
constexpr uint32_t kPidHighAt = 16;
constexpr uint32_t kSmb1SignatureAt = 18;
constexpr uint32_t kPidLowAt = 30;
constexpr uint32_t kMidAt = 34;
constexpr std::size_t kSmb1SignatureSize = 8;
constexpr uint32_t kStatusMoreProcessingRequired = 0xC0000016;

constexpr uint8_t kFlagsCaseless = 0x18;
constexpr uint8_t kFlagsCaseSensitive = 0x10;
constexpr uint16_t kFlags2Base = 0xC804;  // UNICODE, NT_STATUS, EXTENDED_SECURITY, SECURITY_SIGNATURE
constexpr uint16_t kFlags2SecuritySignature = 0x0004;

const char kSmb1Protocol[] = "\xFFSMB";
const char kSmb2ReplyProtocol[] = "\xFESMB";

// One counter for every SMB1 codec of the process; constant-initialised.
constinit std::atomic<uint16_t> s_multiplexId{0};

[[noreturn]] void raiseSmb1Client(const char* file, int line, int code, const char* format, long a, long b)
{
    char text[160];
    std::snprintf(text, sizeof(text), format, a, b);
    throw SMBClientException(file, line, text, code);
}

}  // namespace

Smb1Packet::Smb1Packet() : SmbPacket(static_cast<uint32_t>(::getpid()), 1) {}

uint32_t Smb1Packet::getMaxReadSize()
{
    return m_maxBufferSize;
}

uint32_t Smb1Packet::getMaxWriteSize()
{
    return m_maxBufferSize;
}

uint32_t Smb1Packet::getMaxTransactSize()
{
    return m_maxBufferSize;
}

uint16_t Smb1Packet::smb1Flags() const
{
    uint16_t flags = kFlags2Base;
    if (m_supportLongName)
        flags |= 0x0001;
    if (m_knowExtendedAttr)
        flags |= 0x0002;
    if (m_pathIsDFS)
        flags |= 0x1000;
    if ((m_capabilities & 0x80000000u) != 0)
        flags |= 0x0010;
    return flags;
}

uint16_t Smb1Packet::nextMid()
{
    return static_cast<uint16_t>(s_multiplexId.fetch_add(1, std::memory_order_relaxed) + 1);
}

void Smb1Packet::writeHeader(NetBuf& msg, uint16_t command)
{
    const auto code = static_cast<uint8_t>(command);
    const bool negotiate = code == SMB_COM_NEGOTIATE;
    msg.setByteOrder(1);
    msg.putUint32(0);  // the session header, filled when sent
    msg.putData(kSmb1Protocol, 4);
    msg.putUint8(code);
    msg.putUint32(0);  // Status
    msg.putUint8(m_pathIsCaseless ? kFlagsCaseless : kFlagsCaseSensitive);
    msg.putUint16(smb1Flags());
    msg.putUint16(negotiate ? 0 : static_cast<uint16_t>(m_pid >> 16));
    msg.putFill(0, kSmb1SignatureSize);
    msg.putUint16(0);  // Reserved
    msg.putUint16(0);  // TID
    msg.putUint16(negotiate ? ANY_PID : static_cast<uint16_t>(m_pid & 0xFFFF));
    msg.putUint16(0);  // UID
    msg.putUint16(code == SMB_COM_NT_CANCEL ? 0 : nextMid());
}

void Smb1Packet::setTreeId(NetBuf& msg, uint32_t treeId)
{
    BufGuard keep(msg);
    msg.setByteOrder(1);
    msg.putUint16At(static_cast<uint16_t>(treeId), smb1::kTidAt);
}

void Smb1Packet::setSessionId(NetBuf& msg, uint64_t sessionId)
{
    BufGuard keep(msg);
    msg.setByteOrder(1);
    msg.putUint16At(static_cast<uint16_t>(sessionId), smb1::kUidAt);
}

void Smb1Packet::prepareSignatureField(NetBuf& msg, uint32_t sequence)
{
    BufGuard keep(msg);
    msg.setByteOrder(1);
    msg.putUint32At(sequence, kSmb1SignatureAt);
    msg.putUint32At(0, kSmb1SignatureAt + 4);
}

void Smb1Packet::setSignature(NetBuf& msg, const std::string& signature)
{
    BufGuard keep(msg);
    msg.setByteOrder(1);
    msg.putUint16At(smb1Flags(), kFlags2At);
    msg.putDataAt(signature.data(), std::min(signature.size(), kSmb1SignatureSize), kSmb1SignatureAt);
}

void Smb1Packet::takeSignature(NetBuf& msg, std::string& signature, uint32_t refill)
{
    {
        BufGuard keep(msg);
        msg.setCursor(kSmb1SignatureAt);
        signature = msg.getBytes(kSmb1SignatureSize);
    }
    if (refill != 0)
        prepareSignatureField(msg, refill);
}

bool Smb1Packet::supportSign()
{
    return (m_secMode & 0x04) != 0;
}

bool Smb1Packet::signRequired()
{
    return supportSign() && (m_secMode & 0x08) != 0;
}

std::string Smb1Packet::signAlgorithmName()
{
    return "md5";
}

void Smb1Packet::readResponse(NetBuf& msg, const std::string&)
{
    msg.setByteOrder(0);
    msg.setCursor(0);
    const uint8_t type = msg.getUint8();
    msg.setCursor(0);
    const uint32_t length = msg.getUint32() & 0xFFFFFF;
    msg.setByteOrder(1);
    const uint64_t received = msg.size() - 4;
    if (length != received)
        raiseSmb1Client(__FILE__, __LINE__, 3, "Bad packet size: Expected=%ldReceived=%ld", static_cast<long>(length),
                        static_cast<long>(received));

    char protocol[4] = {};
    if (msg.size() >= kProtocolAt + 4)
        std::memcpy(protocol, msg.start() + kProtocolAt, 4);
    if (type != 0 || std::memcmp(protocol, kSmb1Protocol, 4) != 0) {
        // The server connection takes this as its cue to speak SMB2.
        if (std::memcmp(protocol, kSmb2ReplyProtocol, 4) == 0)
            throw SMBClientException(__FILE__, __LINE__, "Message is a SMB2 Protocol", 11);
        throw SMBClientException(__FILE__, __LINE__, "Bad NBT message type or SMB signature.", 2);
    }

    const uint32_t status = msg.getUint32At(smb1::kStatusAt);
    m_mesgIsSigned = (msg.getUint16At(kFlags2At) & kFlags2SecuritySignature) != 0;
    const uint16_t pid = msg.getUint16At(kPidLowAt);
    m_answerTag = tagAt(msg);
    m_answerStatus = status;
    msg.setCursor(smb1::kWordCountAt);
    const auto ours = static_cast<uint16_t>(m_pid & 0xFFFF);
    if (pid != ANY_PID && pid != ours)
        raiseSmb1Client(__FILE__, __LINE__, 1, "Bad Process ID (received=%ld)(expected %ld)", pid, ours);
    checkSmb1AnswerBounds(msg, static_cast<uint8_t>(m_answerTag.command), status);
}

void Smb1Packet::raiseStatus(NetBuf& msg)
{
    msg.setCursor(smb1::kWordCountAt);
    if (m_answerStatus != 0)
        raiseServerStatus(__FILE__, __LINE__, m_answerStatus);
}

MessageTag Smb1Packet::requestTag(NetBuf& msg)
{
    BufGuard keep(msg);
    return tagAt(msg);
}

MessageTag Smb1Packet::tagAt(NetBuf& msg)
{
    msg.setByteOrder(1);
    const uint32_t pid = (uint32_t{msg.getUint16At(kPidHighAt)} << 16) | msg.getUint16At(kPidLowAt);
    return MessageTag{msg.getUint16At(kMidAt), pid, msg.getUint8At(kSmb1CommandAt)};
}

bool Smb1Packet::unsignedAnswerAllowed() const
{
    return m_answerTag.command == SMB_COM_SESSION_SETUP_ANDX && m_answerStatus == kStatusMoreProcessingRequired;
}

int Smb1Packet::getProto()
{
    return 1;
}

void Smb1Packet::print()
{
    SmbPacket::print();
    std::printf("m_maxBufferSize:%u\n", m_maxBufferSize);
    std::printf("m_maxMpx:%u\n", static_cast<unsigned>(m_maxMpx));
    std::printf("m_maxVCs:%u\n", static_cast<unsigned>(m_maxVCs));
    std::printf("m_maxRawSize:%u\n", m_maxRawSize);
    std::printf("m_sessionKey:%x\n", m_sessionKey);
}

std::string Smb1Packet::commandName(uint16_t command)
{
    switch (command) {
    case 0x00: return "SMB MKDIR";
    case 0x01: return "SMB RMDIR";
    case 0x04: return "SMB CLOSE";
    case 0x06: return "SMB DELETE";
    case 0x07: return "SMB RENAME";
    case 0x25: return "SMB TRANSACTION";
    case 0x26: return "SMB TRANS_SECONDARY";
    case 0x2D: return "SMB OPEN_ANDX";
    case 0x2E: return "SMB READ_ANDX";
    case 0x2F: return "SMB WRITE_ANDX";
    case 0x32: return "SMB TRANS2";
    case 0x70: return "SMB TREE_CONNECT";
    case 0x71: return "SMB TREE_DISCONNECT";
    case 0x72: return "SMB NEGOTIATE";
    case 0x73: return "SMB SESSION_SETUP_ANDX";
    case 0x74: return "SMB LOGOFF_ANDX";
    case 0x75: return "SMB TREE_CONNECT_ANDX";
    case 0xA0: return "SMB NT_TRANSACT";
    case 0xA1: return "SMB NT_TRANSACT_2";
    case 0xA2: return "SMB NT_CREATE_ANDX";
    case 0xA4: return "SMB CANCEL";
    case 0xC0: return "SMB OPEN_PRINT_FILE";
    case 0xC2: return "SMB CLOSE_PRINT_FILE";
    case 0xFF: return "SMB NO_ANDX";
    default: break;
    }
    char text[32];
    std::snprintf(text, sizeof(text), "Unknown SMB cmd 0x%x", static_cast<unsigned>(command));
    return text;
}

std::string Smb1Packet::commandNameOf(NetBuf& msg)
{
    return commandName(msg.getUint8At(kSmb1CommandAt));
}

}  // namespace vexo
