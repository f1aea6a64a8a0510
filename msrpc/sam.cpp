#include "msrpc/sam.h"

#include <cstring>

#include "msrpc/rpcerror.h"
#include "runtime/log.h"
#include "wire/netbuf.h"
#include "wire/sid.h"
#include "msrpc/wipe_bytes.h"

namespace vexo {

namespace {

LoggerPtr samLog() { return getLogger("smb.rpc.sam"); }

// Length, MaximumLength, a Buffer referent of 1, then the body without a
// terminator, padded to 4.
void putCountedName(NetBuf& in, const std::string& name)
{
    const uint32_t at = in.putNdrUnicodeStringHeader(&name, 2);
    in.putUint32At(1, at + 4);
    in.putNdrUnicodeStringAt(&name, at, true);
}

}  // namespace

SamChgPwdUserParams::~SamChgPwdUserParams()
{
    for (std::string* s : {&ntNewPassword, &ntVerifier, &lmNewPassword, &lmVerifier, &ntNewHash, &ntOldHash,
                           &lmNewHash, &lmOldHash})
        detail::wipeBytes(*s);
}

void SamChgPwdUserParams::dump()
{
    const LoggerPtr log = samLog();
    if (!log || !log->isLevelEnabled(Logger::DEBUG))
        return;
    logLine("smb.rpc.sam", "SamChgPwdUserParams In Parameters:");
    RPCParams::dump();
    logLine("smb.rpc.sam", dumpString("user", user));
    // The blocks are secrets: their lengths only.
    logLine("smb.rpc.sam", "ntNewPassword: " + std::to_string(ntNewPassword.size()) + " bytes");
    logLine("smb.rpc.sam", "lmNewPassword: " + std::to_string(lmNewPassword.size()) + " bytes");
}

SAM::SAM(std::shared_ptr<RPCTransport> transport, std::shared_ptr<RpcSec> rpcSec)
    : RPCClient(std::move(transport), std::move(rpcSec))
{
}

SAM::SAM(std::shared_ptr<RPCTransport> transport) : RPCClient(std::move(transport)) {}

SAM::~SAM()
{
    try {
        closeServerHandle();
    } catch (const std::exception& e) {
        VEXO_LOG(samLog(), Logger::DEBUG, "SAM: closing the server handle failed: %s", e.what());
    }
}

void SAM::checkStatus(NetBuf& reply, const char* format)
{
    const uint32_t status = reply.getUint32();
    if (status != 0)
        raiseRpc(__FILE__, __LINE__, status, format, status);
}

void SAM::connect2(const std::string& serverName, uint32_t access)
{
    NetBuf in;
    in.putUint32(1);
    in.putNdrString(serverName.c_str(), true, true);
    in.putUint32(access);
    openPolicyHandle(OP_CONNECT2, OP_CLOSE_HANDLE, in);
}

void SAM::closeServerHandle() { closePolicyHandle(); }

void SAM::openDomain(uint32_t access, const SID& domainSid)
{
    const std::string& binary = domainSid.getBinary();  // "SID is Null"
    NetBuf in;
    in.putPolicyHandle(m_policyHandle);
    in.putUint32(access);
    in.putUint32(static_cast<uint8_t>(binary[1]));
    in.putData(binary.data(), binary.size());
    NetBuf out;
    transaction(OP_OPEN_DOMAIN, in, out);
    std::memcpy(m_domainHandle, out.getDataPointer(HANDLE_SIZE), HANDLE_SIZE);
    checkStatus(out, "SAM::openDomain error response code=0x%x");
}

void SAM::closeDomain() { closeHandle(OP_CLOSE_HANDLE, m_domainHandle); }

void SAM::createUser2(const std::string& name, uint32_t accountType, uint32_t access, uint32_t& grantedAccess,
                      uint32_t& rid)
{
    NetBuf in;
    in.putPolicyHandle(m_domainHandle);
    putCountedName(in, name);
    in.putUint32(accountType);
    in.putUint32(access);
    NetBuf out;
    transaction(OP_CREATE_USER2, in, out);
    uint8_t userHandle[HANDLE_SIZE];
    std::memcpy(userHandle, out.getDataPointer(HANDLE_SIZE), HANDLE_SIZE);
    grantedAccess = out.getUint32();
    rid = out.getUint32();
    checkStatus(out, "SAM::createUser2 error response code=0x%x");
    closeHandle(OP_CLOSE_HANDLE, userHandle);
}

void SAM::openUser(uint32_t rid, uint32_t access, uint8_t* userHandle)
{
    NetBuf in;
    in.putPolicyHandle(m_domainHandle);
    in.putUint32(access);
    in.putUint32(rid);
    NetBuf out;
    transaction(OP_OPEN_USER, in, out);
    std::memcpy(userHandle, out.getDataPointer(HANDLE_SIZE), HANDLE_SIZE);
    checkStatus(out, "SAM::openUser error response code=0x%x");
}

void SAM::closeUser(uint8_t* userHandle) { closeHandle(OP_CLOSE_HANDLE, userHandle); }

void SAM::setUserInformation(const uint8_t* userHandle, uint16_t level, uint32_t value)
{
    if (level != USER_CONTROL_INFORMATION)
        raiseRpc(__FILE__, __LINE__, UNSUPPORTED_LEVEL,
                 "SAM::setUserInformation - Only level 16 is supported. (Requested=%d)", level);
    NetBuf in;
    in.putPolicyHandle(userHandle);
    in.putUint16(level);
    in.putUint16(level);
    in.putUint32(value);
    NetBuf out;
    transaction(OP_SET_INFORMATION_USER, in, out);
    checkStatus(out, "SAM::setUserInformation error response code=0x%x");
}

void SAM::queryInformationUser(const uint8_t* userHandle, uint16_t level, uint32_t& value)
{
    if (level != USER_CONTROL_INFORMATION)
        raiseRpc(__FILE__, __LINE__, UNSUPPORTED_LEVEL,
                 "SAM::queryInformationUser Only level 16 is supported. (Requested=%d)", level);
    NetBuf in;
    in.putPolicyHandle(userHandle);
    in.putUint16(level);
    NetBuf out;
    transaction(OP_QUERY_INFORMATION_USER, in, out);
    out.getUint32();  // Buffer referent
    out.getUint16();  // union discriminant
    out.getUint16();
    value = out.getUint32();
    checkStatus(out, "SAM::queryInformationUser error response code=0x%x");
}

void SAM::lookupNamesInDomain(const std::string& name, uint32_t& rid)
{
    NetBuf in;
    in.putPolicyHandle(m_domainHandle);
    in.putUint32(1);
    in.putUint32(1000);
    in.putUint32(0);
    in.putUint32(1);
    putCountedName(in, name);
    NetBuf out;
    transaction(OP_LOOKUP_NAMES, in, out);
    out.getUint32();  // RelativeIds.Count
    out.getUint32();  // referent
    out.getUint32();  // maximum count
    rid = out.getUint32();
    out.getDataPointer(16);  // Use
    checkStatus(out, "SAM::lookupNamesInDomain error response code=0x%x");
}

void SAM::changePasswordUser(SamChgPwdUserParams& params)
{
    const std::string server =
        "\\\\" + *params.checkRequired(true, "serverShortName", params.serverShortName);
    const std::string& user = *params.checkRequired(true, "user", params.user);
    const std::string& ntNew = *params.checkRequired(true, "ntNewPassword", params.ntNewPassword);
    const std::string& ntVerifier = *params.checkRequired(true, "ntVerifier", params.ntVerifier);
    const std::string* lmNew = params.checkRequired(false, "lmNewPassword", params.lmNewPassword);
    const std::string* lmVerifier =
        lmNew != nullptr ? params.checkRequired(true, "lmVerifier", params.lmVerifier) : nullptr;

    NetBuf in;
    in.setSensitive(true);
    in.putUint32(1);
    const uint32_t serverAt = in.putNdrUnicodeStringHeader(&server, 2);
    in.putNdrUnicodeStringAt(&server, serverAt, true);
    const uint32_t userAt = in.putNdrUnicodeStringHeader(&user, 2);
    in.putNdrUnicodeStringAt(&user, userAt, true);
    in.putUint32(1);
    in.putData(ntNew.data(), ntNew.size());
    in.putUint32(1);
    in.putData(ntVerifier.data(), ntVerifier.size());
    if (lmNew == nullptr) {
        in.putUint32(0);
        in.putUint32(0);
        in.putUint32(0);
    } else {
        in.putUint32(1);
        in.putUint32(1);
        in.putData(lmNew->data(), lmNew->size());
        in.putUint32(1);
        in.putData(lmVerifier->data(), lmVerifier->size());
    }
    const LoggerPtr diag = getDiagLogger(samLog());
    if (diag && diag->isLevelEnabled(Logger::DIAG))
        diag->log(Logger::DIAG, __FILE__, __LINE__, "changePasswordUser", "Sending %s to server %s for user %s",
                  "SamrChangePasswordUser2", server.c_str(), user.c_str());
    NetBuf out;
    out.setSensitive(true);
    transaction(params.opnum, in, out);
    params.ntStatus = out.getLastUint32();
}

}  // namespace vexo
