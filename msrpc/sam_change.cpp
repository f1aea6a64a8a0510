// The SAMR password-change wrappers over one SamSession per call.
#include "discovery/dcinfo.h"
#include "discovery/netstate.h"
#include "msrpc/rpcwrap.h"
#include "msrpc/sam.h"
#include "msrpc/smbsession.h"
#include "runtime/log.h"
#include "msrpc/rpcwrap_log.h"

namespace vexo {

namespace {

// The record of one change: the joined domain's values, opnum 55.
void prepare(SamChgPwdUserParams& params, const std::string& user)
{
    params.RPCParams::setDomainInfo();
    params.opnum = SamChgPwdUserParams::OP_UNICODE_CHANGE_PASSWORD_USER2;
    params.user = user;
}

}  // namespace

void SamChangePasswordUser(SamChgPwdUserParams& params)
{
    params.dump();
    std::string account = *params.checkRequired(true, "user", params.user);
    std::string adDomain;
    std::string ntlmDomain;
    getUserDomainInfo(account, adDomain, ntlmDomain);
    params.user = account;
    const std::string domain = *params.checkRequired(true, "domain", params.domain);
    if (ntlmDomain != domain) {
        SrvEntryList dcs;
        NetworkState::getDCsForDomain(adDomain, SERVICE_SMB, dcs, 0, false);
        DCInfoPtr info;
        if (!dcs.empty())
            info = NetworkState::getDCInfo(dcs.front().host, true);
        // A record is valid when the controller answered its probe.
        if (info && info->up.load() && !info->nbHost.empty()) {
            params.adDomain = info->domain;
            params.serverShortName = info->nbHost;
            params.serverDnsName = info->name;
        } else {
            VEXO_LOG(detail::rpcwrapLog(), Logger::WARN, "Failed to get domain info for %s", adDomain.c_str());
        }
    }
    SamSession session(params);
    session.bindPipe(params);
    session.sam().changePasswordUser(params);
    VEXO_LOG(getLogger("net.trace"), Logger::TRACE, "O:SamChangePasswordUser ntStatus=0x%x", params.ntStatus);
}

uint32_t SamChangePasswordUser2(const std::string& user, const std::string& ntNewPassword,
                                const std::string& ntVerifier, const std::string& lmNewPassword,
                                const std::string& lmVerifier)
{
    SamChgPwdUserParams params;
    using P = SamChgPwdUserParams;
    params.checkSize("ntNewPassword", ntNewPassword, P::PASSWORD_BLOCK_SIZE);
    params.checkSize("ntVerifier", ntVerifier, P::VERIFIER_SIZE);
    if (!lmNewPassword.empty()) {
        VEXO_LOG(detail::rpcwrapLog(), Logger::DEBUG, "%s",
                 "lmNewPassword and lmVerifier are available, setting to params");
        params.checkSize("lmNewPassword", lmNewPassword, P::PASSWORD_BLOCK_SIZE);
        params.checkSize("lmVerifier", lmVerifier, P::VERIFIER_SIZE);
    }
    prepare(params, user);
    params.ntNewPassword = ntNewPassword;
    params.ntVerifier = ntVerifier;
    if (!lmNewPassword.empty()) {
        params.lmNewPassword = lmNewPassword;
        params.lmVerifier = lmVerifier;
    }
    SamChangePasswordUser(params);
    return params.ntStatus;
}

uint32_t SamChangePasswordUser(const std::string& user, const std::string& ntNewHash, const std::string& ntOldHash,
                               const std::string& lmNewHash, const std::string& lmOldHash)
{
    SamChgPwdUserParams params;
    prepare(params, user);
    params.ntNewHash = params.checkSize("ntNewHash", ntNewHash, 16);
    params.ntOldHash = params.checkSize("ntOldHash", ntOldHash, 16);
    params.lmNewHash = params.checkSize("lmNewHash", lmNewHash, 16);
    params.lmOldHash = params.checkSize("lmOldHash", lmOldHash, 16);
    SamChangePasswordUser(params);
    return params.ntStatus;
}

}  // namespace vexo
