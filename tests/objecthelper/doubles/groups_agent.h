// An agent for the membership code: a real Kerberos context (cloned by the
// PAC paths), scripted saved-key TGTs (rc, end time), verification (a
// ticket, none, or a KerberosException code), NTLM list, outbound trusts,
// objects by SID text (each question recorded with its flags), a scripted
// group walk that records its calls, and a binding whose tokenGroups and
// tokenGroupsGlobalAndUniversal the test gives (or makes fail).
#pragma once

#include <krb5/krb5.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "binding/adbinding.h"
#include "krb5/kerb_wrap.h"
#include "tests/objecthelper/doubles/lookup_agent.h"
#include "tests/objecthelper/doubles/scripted_cache_binding.h"

namespace vexo::test {

// Token-group reads answer values by attribute name, or raise: the
// directory connection under the caching binding is a double whose reads
// come from the binding's tables.
class TokenBinding : public ScriptedCacheBinding {
public:
    explicit TokenBinding(CacheAgent* agent) : ScriptedCacheBinding(agent)
    {
        setBinding(std::make_unique<Connection>(*this, getDomain()));
    }

    std::map<std::string, ADValues> values;
    std::vector<std::string> reads;
    bool failRead = false;

private:
    class Connection : public ADBinding {
    public:
        Connection(TokenBinding& owner, const std::string& domain)
            : ADBinding(domain, "FILE:/nonexistent/ccache", nullptr, false, "dc1.vexo.test", ""), m_owner(owner)
        {
        }
        void connect(const std::string&, const std::string&, bool) override { m_connected = true; }
        void close() override { m_connected = false; }
        bool isConnected() override { return m_connected; }
        void getAttributeValues(ADObject& object, const std::string& name, bool) override
        {
            m_owner.reads.push_back(name);
            if (m_owner.failRead)
                throw LDAPException(__FILE__, __LINE__, "insufficient access", 50);
            const auto found = m_owner.values.find(name);
            if (found != m_owner.values.end())
                object[name] = found->second;
        }

    private:
        TokenBinding& m_owner;
        bool m_connected = false;
    };
};

class GroupsAgent : public LookupAgent {
public:
    KerberosContext* agentKrbContext() override { return &context; }
    std::string agentDomain() const override { return "VEXO.TEST"; }
    bool inNtlmAuthList(const std::string& domain) override { return ntlmDomains.count(domain) != 0; }
    bool isOutBoundTrust(ADObject&, bool def) override { return outboundUser ? true : def; }
    int getKrb5CredsWithUserAuthInfo(krb5_context, const std::string& principal, krb5_creds* creds) override
    {
        credsAsked.push_back(principal);
        if (credsRc == 0)
            creds->times.endtime = tgtEnd;
        return credsRc;
    }
    void verifyCredentials(krb5_context ctx, krb5_creds*, const std::string&, TicketHolder& ticket) override
    {
        ++verifications;
        if (verifyRc != 0)
            throw KerberosException(verifyRc, "verify failed", __FILE__, __LINE__);
        if (verifyGivesTicket)
            ticket.reset(ctx, static_cast<krb5_ticket*>(std::calloc(1, sizeof(krb5_ticket))));
    }
    void clearAllUserAuthInfo(const std::string& principal) override { cleared.push_back(principal); }
    ADObject find(const SID& sid, const char* const*, const CacheOps& cacheOps) override
    {
        const std::string text = sid.toString();
        sidFinds.emplace_back(text, cacheOps);
        const auto found = bySid.find(text);
        return found != bySid.end() ? found->second : ADObject(static_cast<ADObjectImpl*>(nullptr));
    }
    using LookupAgent::find;
    void loadParentGroups(ADCacheBinding*, ADObject& user, const std::string& member, int mask, int) override
    {
        parentSearches.push_back(member + " " + std::to_string(mask));
        if (localFailure)
            throw LDAPException(__FILE__, __LINE__, "domain local search failed", 1);
        const auto found = localGroups.find(member);
        if (found != localGroups.end())
            user["_groupSidList"].add(found->second);
    }
    void findAllGroups(ADObject& user) override
    {
        ++walks;
        if (walkFailure)
            throw LDAPException(__FILE__, __LINE__, "walk failed", 1);
        for (const std::string& sid : walkGroups)
            user["_groupSidList"].add(sid);
    }
    void findAllGroupsForForeignUser(ADObject& user, const ADAttribute* sids) override
    {
        foreignWalks.push_back(sids != nullptr ? static_cast<int>(sids->size()) : -1);
        for (const std::string& sid : foreignGroups)
            user["_groupSidList"].add(sid);
    }

    KerberosContext context;
    std::set<std::string> ntlmDomains;
    bool outboundUser = false;
    int credsRc = static_cast<int>(KRB5KRB_AP_ERR_NOKEY);
    krb5_timestamp tgtEnd = 0;
    int verifyRc = 0;
    bool verifyGivesTicket = true;
    int verifications = 0;
    std::vector<std::string> credsAsked;
    std::vector<std::string> cleared;
    std::map<std::string, ADObject> bySid;
    std::vector<std::pair<std::string, CacheOps>> sidFinds;
    // "<member> <mask>" of each domain-local search; member -> SID it adds.
    std::vector<std::string> parentSearches;
    std::map<std::string, std::string> localGroups;
    bool localFailure = false;
    int walks = 0;
    bool walkFailure = false;
    std::vector<std::string> walkGroups;
    std::vector<int> foreignWalks;
    std::vector<std::string> foreignGroups;
};

}  // namespace vexo::test
