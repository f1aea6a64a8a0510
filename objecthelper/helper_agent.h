// What the object helpers ask of the process's agent, which sits above
// them: the agent implements this and installs itself when it is made
// (ADAgent::instance). Without an agent the helpers take their plain rules.
#pragma once

#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "cache/cache_agent.h"
#include "cache/cacheops.h"
#include "wire/guid.h"
#include "wire/sid.h"

class ADBind;
class ADHealingBinding;
class ADCacheBinding;
struct _krb5_context;
struct _krb5_creds;

namespace vexo {

class NameAgent;
struct PacUpdateOptions;
class TicketHolder;

class HelperAgent : public CacheAgent {
public:
    // The binding to the joined domain's controllers; null before it exists.
    virtual ADHealingBinding* agentDCBinding() = 0;
    // The agent's start-up has completed.
    virtual bool agentStarted() = 0;
    // The caching binding of a domain; KerberosException "No such domain:
    // %s" for a domain the agent does not know.
    virtual ADCacheBinding* getBinding(const std::string& domain) = 0;
    // Splits a UPN at its rightmost '@' whose suffix the agent knows.
    virtual bool splitUpn(const std::string& upn, std::string& name, std::string& domain, bool checkBlocked) = 0;
    // The user's Kerberos principal name (the user name only for an empty
    // object).
    virtual std::string getKerberosName(const std::string& userName, ADObject user) = 0;
    // The NTLM name of an AD domain; "" when the agent knows none.
    virtual std::string ntlmDomainOf(const std::string& adDomain) = 0;
    // Names of the NTLM domain are not to be formed (the agent's black and
    // white lists); here: never.
    virtual bool isNtlmBlocked(const std::string& ntlmDomain);
    // The SID's domain is a trusted domain of another forest; here: never.
    virtual bool isForeignSID(const SID& sid);
    // An S4U2Self service ticket for the user into ticket; raises
    // VEXOException kinds on failure.
    virtual void getS4U2Self(ADObject& user, TicketHolder& ticket) = 0;
    // Decodes the ticket's PAC and updates the user from it.
    virtual void parsePACInfo(ADObject& user, TicketHolder& ticket, const PacUpdateOptions& options,
                              CacheOps& cacheOps) = 0;

    // The joined domain's caching binding; null before it exists (here:
    // none).
    virtual ADCacheBinding* agentCacheBinding();
    // The agent is shutting down: long walks stop (here: never).
    virtual bool agentShuttingDown();
    // An object of the category by a name of any form the agent reads (SAM,
    // NTLM, UPN); the null handle when none (here: none).
    virtual ADObject findObject(const std::string& name, const std::string& category, bool unixOnly,
                                CacheOps& cacheOps);
    // The user or computer principal of a name; an empty object when the
    // lookup fails (a block excepted), the null handle here.
    virtual ADObject findPrincipal(const std::string& name, bool unixOnly, CacheOps& cacheOps);
    // Splits a UPN, NTLM or DN-form name: the short name is left in name,
    // the domain goes to domain (unchanged here).
    virtual void parseName(std::string& name, std::string& domain);
    // The domain is reached only through an outbound trust; def when the
    // agent does not list it (here: no domain information, false).
    virtual bool isOutboundOnlyTrust(const std::string& domain, bool def);
    // Which forests list suffix as an alternate UPN suffix (0: none).
    virtual int findAltUpnForest(const std::string& suffix, std::vector<std::string>& forests, bool collect);
    // A user of a one-way trusted domain made up from its name; the null
    // handle when none (here: always).
    virtual ADObject getForeignUser(const std::string& shortName, const std::string& domain, CacheOps& cacheOps);
    // The object of a GUID: the agent's cached copy while it is fresh, else
    // read again from its domain; the null handle when none (here: none).
    virtual ADObject find(const Guid& guid, const char* const* attrs, const CacheOps& cacheOps);
    using CacheAgent::find;

    // --- Group lookups ---
    // The joined domain, upper case (here: none).
    virtual std::string agentDomain() const;
    // The global catalog's caching binding; null when there is none (here).
    virtual ADCacheBinding* agentGCBinding();
    // The first object of the category whose attribute has the value,
    // searched in binding, then in gc when one is given; the null handle
    // when neither has one (here: always).
    virtual ADObject findbyAttr(ADCacheBinding* binding, ADCacheBinding* gc, const std::string& category,
                                const std::string& attr, const std::string& value, const char* const* attrs,
                                const CacheOps& cacheOps);
    // The SID's domain is reached only over a one-way outbound trust; def
    // when the agent does not list that domain (here: def).
    virtual bool isOutBoundTrust(const SID& sid, bool def);
    // The name of the domain the SID belongs to; "" when the agent knows
    // none (here: none).
    virtual std::string domainFromSID(const SID& sid);

    // --- Group membership ---
    // The domain, in upper case, is one of "pam.ntlm.auth.domains" (here:
    // never).
    virtual bool inNtlmAuthList(const std::string& domain);
    // The user's domain is reached only over a one-way outbound trust; def
    // when the agent does not list it (here: def).
    virtual bool isOutBoundTrust(ADObject& user, bool def);
    // A TGT for the principal from its saved authentication data; a
    // Kerberos error code, 0 on success (here: KRB5KRB_AP_ERR_NOKEY).
    virtual int getKrb5CredsWithUserAuthInfo(_krb5_context* context, const std::string& principal,
                                             _krb5_creds* creds);
    // Proves the TGT with a service-ticket round trip and hands the service
    // ticket to ticket; KerberosException when it cannot (here: always).
    virtual void verifyCredentials(_krb5_context* context, _krb5_creds* creds, const std::string& principal,
                                   TicketHolder& ticket);
    // Forgets every saved key of the principal (here: none is saved).
    virtual void clearAllUserAuthInfo(const std::string& principal);
    // The object of a SID, also through "sIDHistory"; the null handle or an
    // empty object when none (here: null).
    virtual ADObject find(const SID& sid, const char* const* attrs, const CacheOps& cacheOps);
    // The directory's group walk. loadParentGroups adds to "_groupSidList"
    // the groups of the scope mask (2 global, 4 domain local, 8 universal)
    // holding member (a DN, "<GUID=...>" or "<SID=...>"), with their parents;
    // findAllGroups the user's whole hierarchy; findAllGroupsForForeignUser
    // the groups of the foreign security principals of sids (absent or
    // empty: findAllGroups). Failures raise VEXOException (here: nothing is
    // found).
    virtual void loadParentGroups(ADCacheBinding* binding, ADObject& user, const std::string& member, int mask,
                                  int depth);
    virtual void findAllGroups(ADObject& user);
    virtual void findAllGroupsForForeignUser(ADObject& user, const ADAttribute* sids);

    // --- Domains (auto zones) ---
    // The joined domain's SID; empty while unknown (here: empty).
    virtual SID agentDomainSid();
    // A copy, taken under the agent's lock, of the domain-information
    // entries ("cn" the domain's DNS name, its domain SID,
    // "trustDirection"); changes to the copy do not reach the agent. Never
    // null (here: empty).
    virtual ADObjectList getDomainInfoList();

    // --- Zone hierarchy ---
    // The host's computer object through binding (null: the agent's own);
    // raises BaseException 1027 when it cannot be had (here: the null
    // handle).
    virtual ADObject findComputer(ADBind* binding, bool readCache);
    // Queues the flush of every cache on "bg-SECOND" when that queue
    // exists (here: nothing).
    virtual void scheduleAllCacheFlush();
    // The agent as the name parser knows it; null here.
    virtual NameAgent* nameAgent();

protected:
    ~HelperAgent() = default;
};

// The installed agent, or nullptr.
HelperAgent* helperAgent();
// Installs (or, with nullptr, removes) the agent.
void setHelperAgent(HelperAgent* agent);

}  // namespace vexo
