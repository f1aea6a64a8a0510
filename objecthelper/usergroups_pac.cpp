// A user's groups from a Kerberos PAC: whether log-ins take them from the
// log-in ticket, from the user's own TGT (MS PAM), or from an S4U2Self
// ticket asked for on the user's behalf. Each attempt works on a private
// copy of the agent's Kerberos context.
#include <krb5/krb5.h>

#include <ctime>
#include <string>

#include "adobject/entry_value.h"
#include "krb5/kerb_wrap.h"
#include "net/netclock.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/objecthelper.h"
#include "objecthelper/pac_update.h"
#include "objecthelper/usergroups_log.h"
#include "objecthelper/usergroupsoh.h"
#include "runtime/feature.h"
#include "runtime/osutil.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "wire/dn.h"

namespace vexo {

namespace {

// Off only for "false", "no" and "0", in any case; on when unset.
bool groupSourceSwitch(const char* key)
{
    const std::string value = toLower(Props().get(key, ""));
    return value != "false" && value != "no" && value != "0";
}

// A cloned library context, freed with the scope.
class ClonedContext {
public:
    explicit ClonedContext(KerberosContext& source) : m_context(source.clone()) {}
    ~ClonedContext() { krb5_free_context(m_context); }
    ClonedContext(const ClonedContext&) = delete;
    ClonedContext& operator=(const ClonedContext&) = delete;
    krb5_context get() const { return m_context; }

private:
    krb5_context m_context;
};

// Credentials filled by the library, their contents freed with the scope.
class CredContents {
public:
    explicit CredContents(krb5_context context) : m_context(context) {}
    ~CredContents() { krb5_free_cred_contents(m_context, &creds); }
    CredContents(const CredContents&) = delete;
    CredContents& operator=(const CredContents&) = delete;

    krb5_creds creds{};

private:
    krb5_context m_context;
};

enum class TgtPac { Taken, NotTaken, Expired };

// The TGT from the saved authentication data, proved by a service ticket
// whose PAC updates the user.
TgtPac groupsFromTgt(HelperAgent& agent, ADObject& user, const std::string& principal, CacheOps& cacheOps)
{
    KerberosContext* shared = agent.agentKrbContext();
    if (shared == nullptr)
        return TgtPac::NotTaken;
    ClonedContext context(*shared);
    CredContents credentials(context.get());
    TicketHolder ticket;
    const int rc = agent.getKrb5CredsWithUserAuthInfo(context.get(), principal, &credentials.creds);
    bool taken = false;
    if (rc == 0) {
        try {
            agent.verifyCredentials(context.get(), &credentials.creds, principal, ticket);
            if (ticket.get() != nullptr) {
                PacUpdateOptions options;
                options.SkipValidation = false;
                options.updateGroups = true;
                options.updateGroupsPkinit = false;
                options.PACTktExpTimeOp = OP_UPDATE;
                options.tktExpTime = static_cast<uint32_t>(credentials.creds.times.endtime);
                agent.parsePACInfo(user, ticket, options, cacheOps);
                taken = true;
            } else {
                GROUPS_LOG("GetTGTPACGroups", Logger::DEBUG,
                           "VerifyCredential success, but no ticket available parsing PAC info.");
            }
        } catch (const KerberosException& error) {
            if (error.rc() == static_cast<int>(KRB5KRB_AP_ERR_TKT_EXPIRED)) {
                GROUPS_LOG("GetTGTPACGroups", Logger::INFO,
                           "Requested TGT for user %s has very short lifetime, and expired immediate while verify "
                           "credential. Skip using PAC from TGT.",
                           principal.c_str());
                return TgtPac::Expired;
            }
        } catch (const VEXOException&) {
        }
    }
    if (rc == static_cast<int>(KRB5KDC_ERR_PREAUTH_FAILED)) {
        GROUPS_LOG("GetTGTPACGroups", Logger::DEBUG,
                   "Preauth failure when using saved auth info to get TGT for user %s.", principal.c_str());
        agent.clearAllUserAuthInfo(principal);
    }
    return taken ? TgtPac::Taken : TgtPac::NotTaken;
}

}  // namespace

bool usePacGroups(ADObject& user)
{
    if (msPamPrivEscalationFeatureEnabled())
        return true;
    const bool usePac = groupSourceSwitch("agentrix.use.pac");
    if (user.getCategory() == "Foreign-Security-Principal")
        return usePac;
    if (Props().getBool("agentrix.get.builtin.membership", false))
        return false;
    return usePac;
}

int GetTGTPACGroups(ADObject& user, CacheOps& cacheOps)
{
    if (!user.attributeExists("_UnixName", true) || !user.attributeExists("_Uid", true))
        return 0;
    HelperAgent* agent = helperAgent();
    if (agent == nullptr)
        return 0;
    if (agent->inNtlmAuthList(dnToDomain(entryValue(user, "_dn"))))
        return 0;
    const std::string name = entryValue(user, "_UnixName");
    const uid_t uid = static_cast<uid_t>(getIntAttr(user, "_Uid", 0));
    if (!IsActiveUsername(name, uid)) {
        GROUPS_LOG("GetTGTPACGroups", Logger::DEBUG,
                   "User '%s' is not currently logon or has running process associated with the user; skip "
                   "determine group list using PAC from TGT.",
                   name.c_str());
        return 0;
    }
    const std::string principal = entryValue(user, "_userPrincipalName");
    int status = 0;
    bool taken = false;
    if (msPamPrivEscalationFeatureEnabled()) {
        GROUPS_LOG("GetTGTPACGroups", Logger::DEBUG,
                   "User '%s' is currently logon or has running process associated with the user, fetching user's "
                   "PAC from TGT.",
                   name.c_str());
        const TgtPac outcome = groupsFromTgt(*agent, user, principal, cacheOps);
        if (outcome == TgtPac::Expired)
            return 0;
        taken = outcome == TgtPac::Taken;
    }
    if (taken) {
        status = 1;
    } else {
        const int64_t acquired = user.attributeExists("_MembershipAcquired", true)
                                     ? user["_MembershipAcquired"].toInt64()
                                     : 0;
        if (!ObjectHelper::mustRefreshBasedOnTime(static_cast<time_t>(acquired)) &&
            user.attributeExists("_MSPAMTGTExpireTime", true)) {
            const int64_t now = netNow();
            const int64_t expires = user["_MSPAMTGTExpireTime"].toInt64();
            if (now < expires) {
                GROUPS_LOG("GetTGTPACGroups", Logger::DEBUG, "MS PAM membership in cache not yet expired (%lld < %lld), use it!",
                           static_cast<long long>(now), static_cast<long long>(expires));
                status = 2;
            }
        }
    }
    GROUPS_LOG("GetTGTPACGroups", Logger::DEBUG, "Fetched user %s(%s) group status :%d", name.c_str(),
               principal.c_str(), status);
    return status;
}

bool GetS4UGroups(ADObject& user, CacheOps& cacheOps)
{
    HelperAgent* agent = helperAgent();
    if (agent == nullptr)
        return false;
    if (agent->isOutBoundTrust(user, false)) {
        GROUPS_LOG("GetS4UGroups", Logger::DEBUG, "do not try S4U for user %s from out bound trust domain.",
                   entryValue(user, "_dn").c_str());
        return false;
    }
    if (!groupSourceSwitch("agentrix.use.s4u"))
        return false;
    if (user.getCategory() == "Computer")
        return false;
    try {
        KerberosContext* shared = agent->agentKrbContext();
        if (shared == nullptr)
            throw KerberosException(0, "no Kerberos context", __FILE__, __LINE__);
        ClonedContext context(*shared);
        TicketHolder ticket;
        agent->getS4U2Self(user, ticket);
        PacUpdateOptions options;
        options.SkipValidation = true;
        options.updateGroups = true;
        options.updateGroupsPkinit = false;
        options.PACTktExpTimeOp = OP_DELETE;
        options.tktExpTime = 0;
        agent->parsePACInfo(user, ticket, options, cacheOps);
        GROUPS_LOG("GetS4UGroups", Logger::DEBUG, "Got groups for %s from S4U PAC", entryValue(user, "_dn").c_str());
        return true;
    } catch (const VEXOException& error) {
        GROUPS_LOG("GetS4UGroups", Logger::DEBUG, "User %s: Could not get or parse S4U ticket: %s",
                   entryValue(user, "_dn").c_str(), error.what());
    }
    return false;
}

}  // namespace vexo
