// Trust discovery's test surroundings over the scripted directory: the
// trust search's answers, the trusted forests' catalogs (MemDirectory) and
// the AD bindings discovery opens towards trusted forests.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/adagent.h"
#include "agent/agent_kerberos_ops.h"
#include "discovery/directory_access.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"
#include "tests/agent/support/domain_entries.h"
#include "tests/net/support/memdirectory.h"

namespace vexo::test {

inline constexpr const char* kTrustFilter = "(|(objectCategory=trustedDomain)(objectCategory=DomainDNS))";
inline constexpr const char* kCategoryPrefix = "CN=";
inline constexpr const char* kCategorySuffix = ",CN=Schema,CN=Configuration,DC=vexo,DC=test";

// The AD bindings discovery opens towards trusted domains, over the same
// scripted directory.
class ScriptedTrustOps : public AgentKerberosOps {
public:
    explicit ScriptedTrustOps(std::shared_ptr<Directory> directory) : m_directory(std::move(directory)) {}
    std::unique_ptr<ADBinding> makeBinding(const std::string& domain, const std::string&, KerberosContext*, bool gc,
                                           const std::string&, const std::string& site) override
    {
        opened.push_back(domain + (gc ? " gc " : " dc ") + site);
        if (onOpen)
            onOpen();
        return std::make_unique<DirectoryBinding>(m_directory, domain, gc, "dc1." + toLower(domain));
    }
    std::vector<std::string> opened;
    // Run when discovery opens a binding towards a trusted forest.
    std::function<void()> onOpen;

private:
    std::shared_ptr<Directory> m_directory;
};

// The agent of JoinedAgent with trust discovery's surroundings: the
// scripted directory answers the trust search (entry, tdo), the trusted
// forests' catalogs come from MemDirectory, the bindings towards trusted
// forests from ScriptedTrustOps, and DNS counts as up.
class TrustDiscoveryAgent : public JoinedAgent {
protected:
    void SetUp() override
    {
        JoinedAgent::SetUp();
        for (const char* key : {"kset.trusts", "kset.hostsid", "agentrix.ldap.trust.local.domain.only",
                                "agentrix.skip.inbound.trusts", "agentrix.one-way.x-forest.trust.force",
                                "agentrix.skip.unused.outbound.trusts", "agentrix.ldap.trust.enabled"})
            property(key, "");
        property("pam.ntlm.auth.domains", "VEXO.TEST,TRUST.TEST,PARTNER.TEST,CHILD.PARTNER.TEST,OUT.TEST,MIT.TEST");
        clearSettingsCache();
        setDnsUp(true);
        m_previous = setAgentKerberosOps(&ops);
        m_previousAccess = &directoryAccess();
        m_access = std::make_unique<MemDirectoryAccess>(*m_previousAccess);
        setDirectoryAccess(m_access.get());
    }
    void TearDown() override
    {
        setDirectoryAccess(m_previousAccess);
        MemDirectory::removeAllDirectories();
        setAgentKerberosOps(m_previous);
        clearSettingsCache();
        JoinedAgent::TearDown();
    }

    // An entry of the scripted directory answering the trust filter.
    void entry(const std::string& guidDigit, const std::string& dn, const std::string& category, DirAttributes more)
    {
        more["objectCategory"] = {kCategoryPrefix + category + kCategorySuffix};
        directory->put(Guid(std::string(32, guidDigit[0])), dn, more);
        m_found.push_back(dn);
        directory->listFor(kTrustFilter, m_found);
    }
    void joinedDomainDns() { entry("1", "DC=vexo,DC=test", "Domain-DNS", {{"_SID", {kJoinedSid}}}); }
    void tdo(const std::string& guidDigit, const std::string& name, int attributes, int direction, int type)
    {
        entry(guidDigit, "CN=" + toLower(name) + ",CN=System,DC=vexo,DC=test", "Trusted-Domain",
              {{"cn", {toLower(name)}},
               {"trustAttributes", {std::to_string(attributes)}},
               {"trustDirection", {std::to_string(direction)}},
               {"trustType", {std::to_string(type)}},
               {"flatName", {toUpper(name.substr(0, name.find('.')))}}});
    }
    // The published map, name -> entry.
    std::map<std::string, ADObject> published()
    {
        std::map<std::string, ADObject> out;
        const ADObjectList list = agent().getDomainInfoList();
        for (ADObject item : *list)
            out[std::string(item["cn"])] = item;
        return out;
    }
    static std::string text(ADObject object, const char* name)
    {
        return object.attributeExists(name, true) ? std::string(object[name]) : std::string();
    }

    // A new discovery: no cached search answers, an empty map.
    void fresh(bool emptyMap)
    {
        dcCache().flush(true);
        gcCache().flush(true);
        if (emptyMap)
            agent().domainInfo = ADObjectList();
    }
    void forgetEntries()
    {
        m_found.clear();
        directory->listFor(kTrustFilter, m_found);
    }

    ScriptedTrustOps ops{directory};

private:
    std::vector<std::string> m_found;
    AgentKerberosOps* m_previous = nullptr;
    DirectoryAccess* m_previousAccess = nullptr;
    std::unique_ptr<MemDirectoryAccess> m_access;
};

}  // namespace vexo::test
