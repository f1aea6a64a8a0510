#include "smb/client/smbpacket.h"

#include <cstdio>
#include <string>

#include "runtime/error_util.h"
#include "smb/client/errmap.h"
#include "smb/client/smbwipe.h"

namespace vexo {

namespace {

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

}  // namespace

SmbPacket::SmbPacket(uint32_t pid, uint16_t vcNumber) : m_pid(pid), m_vcNumber(vcNumber) {}

SmbPacket::~SmbPacket() = default;

void SmbPacket::setMessageId(NetBuf&, uint32_t) {}

void SmbPacket::recvResponse(NetBuf& msg, const std::string& decryptionKey)
{
    readResponse(msg, decryptionKey);
    raiseStatus(msg);
}

bool SmbPacket::interimAnswer() const
{
    return false;
}

int SmbPacket::getProto()
{
    return 0;
}

void SmbPacket::print()
{
    std::printf("m_pid:%x\n", m_pid);
    std::printf("m_pathIsCaseless:%s\n", boolText(m_pathIsCaseless));
    std::printf("m_supportLongName:%s\n", boolText(m_supportLongName));
    std::printf("m_knowExtendedAttr:%s\n", boolText(m_knowExtendedAttr));
    std::printf("m_pathIsDFS:%s\n", boolText(m_pathIsDFS));
    std::printf("m_mesgIsSigned:%s\n", boolText(m_mesgIsSigned));
    std::printf("m_mesgIsEncrypted:%s\n", boolText(m_mesgIsEncrypted));
    std::printf("m_async:%s\n", boolText(m_async));
    std::printf("m_secMode:%x\n", static_cast<unsigned>(m_secMode));
    std::printf("m_capabilities:%x\n", m_capabilities);
    std::printf("m_vcNumber:%u\n", static_cast<unsigned>(m_vcNumber));
}

bool SmbPacket::hasRenameCmd()
{
    return false;
}

void SmbPacket::rename(NetBuf&, const std::string&, const std::string&, uint16_t) {}

bool SmbPacket::sessionRequiredEncryptData()
{
    return false;
}

bool SmbPacket::treeRequiredEncryptData()
{
    return false;
}

void SmbPacket::deriveKeys(const std::string& sessionKey, std::string& signingKey, std::string&, std::string&)
{
    wipeSecret(signingKey);
    signingKey = sessionKey;
}

void SmbPacket::encryptData(const std::string&, NetBuf&, const std::string&) {}

void SmbPacket::decryptData(const std::string&, NetBuf&) {}

bool SmbPacket::isSupportedDialect(uint16_t)
{
    return false;
}

void SmbPacket::raiseServerStatus(const char* file, int line, uint32_t status)
{
    std::string text;
    if (!smbServerErrMapper.mapText(static_cast<int32_t>(status), text)) {
        // The system's text may hold printf directives of its own: it is an
        // argument here, never the format.
        char buffer[512];
        std::snprintf(buffer, sizeof(buffer), "Window Errors (status=0x%x) %s", status, errorCodeText(status));
        text = buffer;
    }
    throw SMBException(file, line, text, static_cast<int>(status));
}

}  // namespace vexo
