// SAM: the client of the Security Account Manager remote interface (SAMR)
// over the RPC client: connect to the server, open a domain, create and open
// users, read and write the user-account-control word, look a name up, and
// change a password with SamrUnicodeChangePasswordUser2 from blocks that the
// caller has already encrypted. Non-zero statuses of the handle calls are
// RPCException "SAM::<call> error response code=0x%x"; the password change
// leaves its status in the record. Channel "smb.rpc.sam".
//
// SamChgPwdUserParams is the record of one password change; its password
// blocks are wiped when it goes and never logged (their lengths only).
// One thread at a time: the session that owns the client serialises it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "msrpc/rpcclient.h"
#include "msrpc/rpcparams.h"

namespace vexo {

class SID;

class SamChgPwdUserParams : public RPCParams {
public:
    static constexpr size_t PASSWORD_BLOCK_SIZE = 516;
    static constexpr size_t VERIFIER_SIZE = 16;
    static constexpr uint16_t OP_UNICODE_CHANGE_PASSWORD_USER2 = 55;

    SamChgPwdUserParams() = default;
    // Wipes the blocks, the verifiers and the hashes.
    ~SamChgPwdUserParams() override;
    // On "smb.rpc.sam" at DEBUG: the title, the base dump, "user" and the
    // lengths of the blocks and verifiers.
    void dump() override;

    std::string user;
    std::string ntNewPassword;
    std::string ntVerifier;
    std::string lmNewPassword;
    std::string lmVerifier;
    std::string ntNewHash;
    std::string ntOldHash;
    std::string lmNewHash;
    std::string lmOldHash;
    uint16_t opnum = OP_UNICODE_CHANGE_PASSWORD_USER2;
};

class SAM : public RPCClient {
public:
    static constexpr uint16_t OP_CLOSE_HANDLE = 1;
    static constexpr uint16_t OP_OPEN_DOMAIN = 7;
    static constexpr uint16_t OP_LOOKUP_NAMES = 17;
    static constexpr uint16_t OP_OPEN_USER = 34;
    static constexpr uint16_t OP_QUERY_INFORMATION_USER = 36;
    static constexpr uint16_t OP_SET_INFORMATION_USER = 37;
    static constexpr uint16_t OP_CREATE_USER2 = 50;
    static constexpr uint16_t OP_CONNECT2 = 57;
    static constexpr uint16_t USER_CONTROL_INFORMATION = 16;
    static constexpr uint32_t UNSUPPORTED_LEVEL = 0xFFFFFFFF;
    static constexpr size_t HANDLE_SIZE = POLICY_HANDLE_SIZE;

    SAM(std::shared_ptr<RPCTransport> transport, std::shared_ptr<RpcSec> rpcSec);
    explicit SAM(std::shared_ptr<RPCTransport> transport);
    // Closes the server handle, ignoring a failure.
    ~SAM() override;

    // SamrConnect2; the server handle is kept.
    virtual void connect2(const std::string& serverName, uint32_t access);
    virtual void closeServerHandle();
    // BadDataException "SID is Null" for a null SID, nothing sent.
    virtual void openDomain(uint32_t access, const SID& domainSid);
    virtual void closeDomain();
    // The new user's handle is closed at once.
    virtual void createUser2(const std::string& name, uint32_t accountType, uint32_t access, uint32_t& grantedAccess,
                             uint32_t& rid);
    virtual void openUser(uint32_t rid, uint32_t access, uint8_t* userHandle);
    virtual void closeUser(uint8_t* userHandle);
    // Level 16 only; others RPCException 0xFFFFFFFF with nothing sent.
    virtual void setUserInformation(const uint8_t* userHandle, uint16_t level, uint32_t value);
    // SamrUnicodeChangePasswordUser2 with the record's opnum; the status in
    // the record's ntStatus.
    virtual void changePasswordUser(SamChgPwdUserParams& params);
    virtual void lookupNamesInDomain(const std::string& name, uint32_t& rid);
    virtual void queryInformationUser(const uint8_t* userHandle, uint16_t level, uint32_t& value);

    const uint8_t* domainHandle() const { return m_domainHandle; }

private:
    // The status word at the cursor; non-zero raises the call's message.
    static void checkStatus(NetBuf& reply, const char* format);

    uint8_t m_domainHandle[HANDLE_SIZE] = {};
};

// The password-change wrappers: the account resolved through the directory
// (RPCException 0xC0000064 when unknown), a DC of its own domain when that
// is not the joined one, one SAMR session per call; the DC's status.
// SamChangePasswordUser2 takes the encrypted blocks of
// SamrUnicodeChangePasswordUser2 (an empty LM block sends no LM values);
// sizes are checked before anything is sent (0xC000000D). The hash form has
// no SAMR operation behind it and ends in the missing "ntNewPassword".
uint32_t SamChangePasswordUser2(const std::string& user, const std::string& ntNewPassword,
                                const std::string& ntVerifier, const std::string& lmNewPassword,
                                const std::string& lmVerifier);
uint32_t SamChangePasswordUser(const std::string& user, const std::string& ntNewHash, const std::string& ntOldHash,
                               const std::string& lmNewHash, const std::string& lmOldHash);
// The common procedure; the status in params.ntStatus.
void SamChangePasswordUser(SamChgPwdUserParams& params);

}  // namespace vexo
