// The PAC of a user's ticket (or the validation information of an NTLM
// log-on) applied to the user's object: groups, password times, the
// description of a made-up user, a system-rights refresh and the TGT's
// expiry for the privilege-escalation feature, merged into the object
// cache; optionally after the joined domain's controller has checked the
// PAC's signatures. Channel "base.adagent.user".
#include <ctime>
#include <string>
#include <vector>

#include "agent/adagent.h"
#include "agent/aduserauth_internal.h"
#include "agent/pac_check.h"
#include "adobject/entry_value.h"
#include "cache/vexocache.h"
#include "discovery/netstate.h"
#include "hostconfig/drivers.h"
#include "krb5/aduser.h"
#include "krb5/pac.h"
#include "objecthelper/pac_update.h"
#include "objecthelper/user_shell.h"
#include "objecthelper/usergroupsoh.h"
#include "runtime/error_util.h"
#include "runtime/ulkexcept.h"
#include "wire/dn.h"

using vexo::userauth::logger;

namespace {

const int MAX_AUTHDATA_ELEMENTS = 10;
const int64_t FILETIME_NEVER = 9223372036854775807LL;

const char* opName(uint32_t op)
{
    switch (op) {
    case vexo::OP_NONE:
        return "OP_NONE";
    case vexo::OP_UPDATE:
        return "OP_UPDATE";
    case vexo::OP_DELETE:
        return "OP_DELETE";
    default:
        return "OP_INVALID";
    }
}

const char* boolText(bool value) { return value ? "true" : "false"; }

// The ctime text (with its line feed) of a file time; "MAXINT64" for the
// largest one.
std::string fileTimeText(int64_t fileTime)
{
    if (fileTime == FILETIME_NEVER)
        return "MAXINT64";
    const time_t when = fileTime == 0 ? 0 : static_cast<time_t>(fileTime / 10000000 - 11644473600LL);
    char text[64] = {};
    if (ctime_r(&when, text) == nullptr)
        return std::string();
    return text;
}

// The attribute's value as a boolean; false when absent.
bool flagValue(vexo::ADObject& user, const char* name)
{
    return user.attributeExists(name, true) && user[name].toBool();
}

}  // namespace

void ADAgent::parsePACInfo(vexo::ADObject& user, vexo::TicketHolder& ticket, const vexo::PacUpdateOptions& options,
                           vexo::CacheOps& cacheOps)
{
    krb5_ticket* decoded = ticket.get();
    if (decoded == nullptr || decoded->enc_part2 == nullptr || decoded->enc_part2->authorization_data == nullptr) {
        VEXO_LOG(logger(), vexo::Logger::DEBUG, "Can't parse PAC for %s.  No authorization data in ticket.",
                 vexo::entryValue(user, "_dn").c_str());
        return;
    }
    krb5_authdata** elements = decoded->enc_part2->authorization_data;
    for (int i = 0; i < MAX_AUTHDATA_ELEMENTS && elements[i] != nullptr; ++i) {
        if (elements[i]->ad_type != KRB5_AUTHDATA_IF_RELEVANT)
            continue;
        try {
            vexo::PacInfo info;
            vexo::parsePacAuthData(*elements[i], info);
            validatePACAndUpdateUser(user, info, options, cacheOps);
            return;
        } catch (const BaseException& error) {
            if (error.rc() == 1042)
                throw;
            VEXO_LOG(logger(), vexo::Logger::DEBUG, "Failed to decode or update user from PAC[%d]: %s(rc=%d)", i,
                     error.what(), error.rc());
        } catch (const VEXOException& error) {
            VEXO_LOG(logger(), vexo::Logger::DEBUG, "Failed to decode or update user from PAC[%d]: %s(rc=%d)", i,
                     error.what(), error.rc());
        }
    }
    VEXO_LOG(logger(), vexo::Logger::DEBUG, "Got to end of auth data without finding a good PAC for %s",
             vexo::entryValue(user, "_dn").c_str());
}

void ADAgent::validatePACAndUpdateUser(vexo::ADObject& user, const vexo::PacInfo& info,
                                       const vexo::PacUpdateOptions& options, vexo::CacheOps& cacheOps)
{
    const int mode = vexo::getPacValidationMode();
    if (mode != 0) {
        VEXO_LOG(logger(), vexo::Logger::DEBUG, "PAC Validation Config:%s; SkipValidation(ie ignore config):%d",
                 vexo::pacValidationModeName(mode), options.SkipValidation ? 1 : 0);
        if (!options.SkipValidation) {
            std::string request;
            info.buildVerifyPacRequest(request);
            const uint32_t status = vexo::checkPacAtController(domain, request);
            if (status != 0 && mode == 2) {
                VEXO_LOG(logger(), vexo::Logger::ERROR,
                         "KDC failed to validate PAC checksum for user %s, probably already tampered or DC is down: "
                         "%s",
                         vexo::entryValue(user, "_dn").c_str(), vexo::errorCodeText(status));
                throw BaseException(__FILE__, __LINE__, "KDC failed to validate the PAC checksum.", 1042);
            }
            if (status != 0)
                VEXO_LOG(logger(), vexo::Logger::WARN,
                         "KDC failed to validate PAC checksum for user %s, continue to update user with the PAC.",
                         vexo::entryValue(user, "_dn").c_str());
        }
    }
    updateUserFromPAC(user, info, true, options.updateGroups, options.updateGroupsPkinit, options.PACTktExpTimeOp,
                      static_cast<int64_t>(options.tktExpTime), cacheOps);
}

void ADAgent::updateUserFromPAC(vexo::ADObject& user, const vexo::PacInfo& info, bool justUpdate, bool updateGroups,
                                bool updateGroupsPkinit, uint32_t tktExpTimeOp, int64_t tktExpTime,
                                vexo::CacheOps& cacheOps)
{
    const std::string dn = vexo::entryValue(user, "_dn");
    VEXO_LOG(logger(), vexo::Logger::DEBUG,
             "Update user %s from PAC, tktExpTime: %lld (justUpdate=%s updateGroups=%s updateGroupsPkinit=%s "
             "PACTktExpTimeOp=%s)",
             dn.c_str(), static_cast<long long>(tktExpTime), boolText(justUpdate), boolText(updateGroups),
             boolText(updateGroupsPkinit), opName(tktExpTimeOp));
    std::vector<std::string> changed;
    try {
        const bool membershipWasUpdated = vexo::isMembershipUpdated(user, 5);
        if (updateGroups) {
            vexo::ADValues sids;
            for (const vexo::SID& sid : info.groupSids)
                sids.push_back(sid.toString());
            user["_groupSidList"] = sids;
            vexo::markMembershipAcquired(user);
            if (updateGroupsPkinit) {
                vexo::platformRefreshHook();
                user["_groupSidListPkinit"] = user["_groupSidList"].m_values;
                user["_groupSidListPkinitExpireTime"] = tktExpTime;
            } else {
                VEXO_LOG(logger(), vexo::Logger::DEBUG, "Clean up user's PKINIT group list attribute (%s, %s) for user %s.",
                         "_groupSidListPkinit", "_groupSidListPkinitExpireTime", dn.c_str());
                user.removeAttribute("_groupSidListPkinit");
                user.removeAttribute("_groupSidListPkinitExpireTime");
            }
            changed.insert(changed.end(),
                           {"_groupSidListPkinit", "_groupSidListPkinitExpireTime", "_updateMembershipNeeded"});
            user["_SysRightsFromUserGroups"] = false;
            VEXO_LOG(logger(), vexo::Logger::DEBUG, "User %s: Found %d groups in PAC.", dn.c_str(),
                     static_cast<int>(user["_groupSidList"].size()));
        }

        VEXO_LOG(logger(), vexo::Logger::DEBUG, "User %s: password times: last %s, min %s, max %s", dn.c_str(),
                 fileTimeText(info.PasswordLastSet).c_str(), fileTimeText(info.PasswordCanChange).c_str(),
                 fileTimeText(info.PasswordMustChange).c_str());
        user["pwdLastSet"] = info.PasswordLastSet;
        user["_minPwdAge"] = info.PasswordCanChange;
        user["_maxPwdAge"] = info.PasswordMustChange;
        user["_maxPwdAgeDisplay"] = info.PasswordMustChange;
        changed.insert(changed.end(), {"pwdLastSet", "_minPwdAge", "_maxPwdAge", "_maxPwdAgeDisplay"});

        if (vexo::isSyntheticDN(dn) && !info.FullName.empty()) {
            changed.push_back("description");
            user["description"] = info.FullName;
        }

        const vexo::ThreadContext& thread = vexo::NetworkState::threadContext();
        const bool partial = flagValue(user, "_PartialUserInfo");
        const bool fromGroups = flagValue(user, "_SysRightsFromUserGroups");
        const bool shellInProgress = vexo::isSetShellInProgress();
        VEXO_LOG(logger(), vexo::Logger::DEBUG,
                 "samShortCircuit = %s, membershipWasUpdated = %s, VEXO_PARTIAL_USER_INFO = %s, "
                 "VEXO_SYSRIGHTS_FROM_USERGROUPS = %s, IsSetShellInProgress = %s",
                 boolText(thread.inBulkFetch), boolText(membershipWasUpdated), boolText(partial),
                 boolText(fromGroups), boolText(shellInProgress));
        if (!thread.inBulkFetch && !shellInProgress && (partial || !membershipWasUpdated || !fromGroups)) {
            VEXO_LOG(logger(), vexo::Logger::DEBUG,
                     "Update sysrights from user' PAC: membershipWasUpdated:%d, sysrightsfromusergroups:%d ",
                     membershipWasUpdated ? 1 : 0, fromGroups ? 1 : 0);
            user.removeAttribute("_SysRights");
            user.removeAttribute("_ZoneVisible");
            vexo::setShell(user, false, cacheOps);
            user["_SysRightsFromUserGroups"] = true;
            changed.insert(changed.end(), {"_PartialUserInfo", "_SysRights", "_SysRightsAcquired",
                                           "_SysRightsFromUserGroups", "_LoginShell", "_UserRealShell",
                                           "_ZoneVisible"});
        }

        changed.insert(changed.end(), {"_groupSidList", "_MembershipAcquired"});

        if (tktExpTimeOp == vexo::OP_UPDATE) {
            user["_MSPAMTGTExpireTime"] = tktExpTime;
            changed.push_back("_MSPAMTGTExpireTime");
            VEXO_LOG(logger(), vexo::Logger::DEBUG, "update %s for user %s", "_MSPAMTGTExpireTime", dn.c_str());
        } else if (tktExpTimeOp == vexo::OP_DELETE) {
            user.removeAttribute("_MSPAMTGTExpireTime");
            changed.push_back("_MSPAMTGTExpireTime");
            VEXO_LOG(logger(), vexo::Logger::DEBUG, "erase %s from user %s", "_MSPAMTGTExpireTime", dn.c_str());
        }

        if ((cacheOps & vexo::CACHE_OPS_WRITE) != 0 && dcCache != nullptr)
            vexo::mergePacUpdate(*dcCache, user, changed, justUpdate);
    } catch (const VEXOException& error) {
        VEXO_LOG(logger(), vexo::Logger::DEBUG, "PAC update error for %s: %s", dn.c_str(), error.what());
    }
}
