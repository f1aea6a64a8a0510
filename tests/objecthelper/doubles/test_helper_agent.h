// An agent for the helpers: its domain binding as given; start-up,
// bindings by domain, UPN splitting, Kerberos and NTLM names as the test
// sets them; S4U2Self and the PAC scripted (a failure by default, the
// options recorded); find by GUID, the caching binding and the connection
// as set; searches by attribute recorded and answered from tables. Everything else answers as an agent that has nothing.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "objecthelper/helper_agent.h"
#include "objecthelper/pac_update.h"
#include "runtime/ulkexcept.h"
#include "wire/guid.h"

namespace vexo::test {

class TestHelperAgent : public HelperAgent {
public:
    explicit TestHelperAgent(ADHealingBinding* binding) : m_binding(binding) { setHelperAgent(this); }
    ~TestHelperAgent() { setHelperAgent(nullptr); }
    TestHelperAgent(const TestHelperAgent&) = delete;
    TestHelperAgent& operator=(const TestHelperAgent&) = delete;

    ADHealingBinding* agentDCBinding() override { return m_binding; }
    void setDCBinding(ADHealingBinding* binding) { m_binding = binding; }
    std::string agentForest() const override { return {}; }
    KerberosContext* agentKrbContext() override { return nullptr; }
    VexoCache* agentDCCache() override { return dcCache; }
    VexoCache* agentGCCache() override { return nullptr; }
    void postStart() override {}
    void getInitCreds(bool, bool, bool) override {}
    bool setReacquireTGT() override { return false; }
    bool isConnected() override { return connected; }
    ADObject find(const Guid& guid, const char* const*, const CacheOps&) override
    {
        const auto found = objectsByGuid.find(guidToHex(guid.bytes()));
        return found != objectsByGuid.end() ? found->second : ADObject(static_cast<ADObjectImpl*>(nullptr));
    }
    ADObject find(const std::string&, const char* const*, const CacheOps&) override
    {
        return ADObject(static_cast<ADObjectImpl*>(nullptr));
    }
    ADCacheBinding* agentCacheBinding() override { return cacheBinding; }
    ADObject findObject(const std::string& name, const std::string& category, bool, CacheOps&) override
    {
        namesAsked.push_back(category + ":" + name);
        if (!findObjectError.empty())
            throw LDAPException(__FILE__, __LINE__, findObjectError, 81);
        const auto found = objectsByName.find(name);
        return found != objectsByName.end() ? found->second : ADObject(static_cast<ADObjectImpl*>(nullptr));
    }
    // The agent of the agent service (ignore lists in force) when set.
    bool agentIsDaemon() override { return daemon; }
    ADCacheBinding* agentBinding(const std::string&) override { return nullptr; }
    ADCacheBinding* agentDomainBinding() override { return nullptr; }

    bool agentStarted() override { return started; }
    std::string agentDomain() const override { return domain; }
    ADCacheBinding* agentGCBinding() override { return gcBinding; }
    // Records "category:attr=value" with the bindings given; answers
    // byAttr[value], else gcByAttr[value] when a global catalog is given.
    ADObject findbyAttr(ADCacheBinding* binding, ADCacheBinding* gc, const std::string& category,
                        const std::string& attr, const std::string& value, const char* const*,
                        const CacheOps&) override
    {
        attrSearches.push_back({category + ":" + attr + "=" + value, binding, gc});
        if (const auto found = byAttr.find(value); found != byAttr.end())
            return found->second;
        if (const auto found = gcByAttr.find(value); gc != nullptr && found != gcByAttr.end())
            return found->second;
        return ADObject(static_cast<ADObjectImpl*>(nullptr));
    }
    ADCacheBinding* getBinding(const std::string& domain) override
    {
        const auto found = bindings.find(domain);
        if (found == bindings.end())
            throw KerberosException(0, "No such domain: " + domain, __FILE__, __LINE__);
        return found->second;
    }
    // Splits at the last '@' when the suffix is one of domains.
    bool splitUpn(const std::string& upn, std::string& name, std::string& domain, bool) override
    {
        const auto at = upn.rfind('@');
        if (at == std::string::npos || ntlmNames.count(upn.substr(at + 1)) == 0)
            return false;
        name = upn.substr(0, at);
        domain = upn.substr(at + 1);
        return true;
    }
    std::string getKerberosName(const std::string& userName, ADObject user) override
    {
        if (!user || !user.attributeExists("sAMAccountName", true))
            return userName;
        return std::string(user["sAMAccountName"]) + "@" + realm;
    }
    std::string ntlmDomainOf(const std::string& adDomain) override
    {
        const auto found = ntlmNames.find(adDomain);
        return found != ntlmNames.end() ? found->second : std::string();
    }
    bool isNtlmBlocked(const std::string& ntlmDomain) override { return blockedNtlm.count(ntlmDomain) != 0; }
    bool isForeignSID(const SID& sid) override { return foreignSids.count(sid.toString()) != 0; }
    // Records the SID (text) asked; no object.
    ADObject find(const SID& sid, const char* const*, const CacheOps&) override
    {
        sidsFound.push_back(sid.toString());
        return ADObject(static_cast<ADObjectImpl*>(nullptr));
    }
    bool agentShuttingDown() override { return shuttingDown; }
    void getS4U2Self(ADObject& user, TicketHolder& ticket) override
    {
        if (s4u)
            s4u(user, ticket);
        else
            throw KerberosException(0, "S4U2Self is not available yet", __FILE__, __LINE__);
    }
    void parsePACInfo(ADObject& user, TicketHolder&, const PacUpdateOptions& options, CacheOps& cacheOps) override
    {
        pacOptions.push_back(options);
        pacCacheOps.push_back(cacheOps);
        if (pac)
            pac(user);
    }

    struct AttrSearch {
        std::string what;
        ADCacheBinding* binding;
        ADCacheBinding* gc;
    };
    std::string domain = "VEXO.TEST";
    ADCacheBinding* gcBinding = nullptr;
    std::map<std::string, ADObject> byAttr;
    std::map<std::string, ADObject> gcByAttr;
    std::vector<AttrSearch> attrSearches;
    bool started = false;
    bool daemon = false;
    bool connected = false;
    ADCacheBinding* cacheBinding = nullptr;
    // find by GUID answers these, by the GUID's hex digits.
    std::map<std::string, ADObject> objectsByGuid;
    VexoCache* dcCache = nullptr;
    std::string realm = "VEXO.TEST";
    // Domain -> its NTLM name; the domains splitUpn knows.
    std::map<std::string, std::string> ntlmNames;
    std::map<std::string, ADCacheBinding*> bindings;
    // NTLM domains whose names are not formed; SIDs (text) of other forests.
    std::set<std::string> blockedNtlm;
    std::set<std::string> foreignSids;
    std::vector<std::string> sidsFound;
    bool shuttingDown = false;
    std::function<void(ADObject&, TicketHolder&)> s4u;
    std::function<void(ADObject&)> pac;
    std::vector<PacUpdateOptions> pacOptions;
    std::vector<CacheOps> pacCacheOps;
    // findObject's answers by name, and the "category:name" asked.
    std::map<std::string, ADObject> objectsByName;
    std::vector<std::string> namesAsked;
    // When set, findObject raises LDAPException 81 with it.
    std::string findObjectError;

private:
    ADHealingBinding* m_binding;
};

}  // namespace vexo::test
