// What the agent's unit tests share: the caching environment of the cache's
// tests (caches on scratch files, the helper double, a scripted directory),
// DNS switched off so nothing leaves the process, the command-line mode's
// "kset." properties in place of settings files, and the process's agent
// with its two main bindings over the scripted directory.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <map>
#include <memory>
#include <string>

#include "agent/adagent.h"
#include "cache/adcachebind.h"
#include "cache/cache.h"
#include "net/dnscache.h"
#include "objecthelper/zonehier.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/ulkexcept.h"
#include "tests/agent/support/crafted_ccache.h"
#include "tests/cache/support/cachebind_fixture.h"

namespace vexo::test {

inline constexpr const char* kRootDseGuid = "0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a";

class AgentFixture : public CacheBindingFixture {
protected:
    void SetUp() override
    {
        CacheBindingFixture::SetUp();
        setDnsUp(false);
        // What the command-line agent puts comes back after the test.
        for (const char* key : {"kset.prew2k.host", "agentrix.krb5.send.netbios.name", "kset.site", "kset.zone",
                                "kset.zonename", "kset.schema", "kset.sfudomain", "kset.dc.vexo.test",
                                "agentrix.cache.disable", "kq.enabled", "agentrix.paged.search.wait.ms"})
            property(key, Props().get(key, ""));
        property("kset.files.disabled", "true");
        property("agentrix.paged.search.wait.ms", "1");
        property("kset.domain", "vexo.test");
        property("kset.forest", "VEXO.TEST");
        m_ccache = writeCraftedCCache(m_dir.path() + "/cc", "client$@VEXO.TEST", 3600);
        ZoneHierarchy::instance().clear();
        ZoneHierarchy::instance().loaded = false;
    }
    void TearDown() override
    {
        std::unique_ptr<ADAgent> gone(ADAgent::instance(false, false));
        gone.reset();
        ZoneHierarchy::instance().clear();
        for (const auto& [key, value] : m_saved)
            Props().put(key, value);
        setDnsUp(true);
        CacheBindingFixture::TearDown();
    }

    // Sets a property for the test; the previous value comes back after it.
    void property(const std::string& key, const std::string& value)
    {
        if (m_saved.count(key) == 0)
            m_saved[key] = Props().get(key, "");
        Props().put(key, value);
    }

    // The process's agent, made on first use, on the caches of the fixture
    // and the crafted credential cache.
    ADAgent& agent()
    {
        const bool fresh = ADAgent::instance(false, false) == nullptr;
        ADAgent* made = ADAgent::instance(true, false);
        if (fresh) {
            made->dcCache = &dcCache();
            made->gcCache = &gcCache();
            made->setCredentialCache(m_ccache);
        }
        return *made;
    }
    // The agent's binding of a domain (or "$") over the scripted directory.
    ADCacheBinding* scripted(const std::string& key, const std::string& server = kBindServer)
    {
        ADCacheBinding* binding = agent().getBinding(key);
        binding->setBinding(std::make_unique<DirectoryBinding>(directory, binding->getDomain(), binding->isGC(),
                                                               server));
        // No unit free: a paged search runs on the scripted binding itself.
        binding->pagedSearchSemaphore = std::make_shared<Semaphore>(0);
        return binding;
    }
    // Both main bindings scripted and the root DSE of forest root.
    void scriptStart(const std::string& rootDomainNC = "DC=vexo,DC=test")
    {
        scripted("VEXO.TEST");
        scripted("$");
        directory->put(Guid(std::string(kRootDseGuid)), "",
                       {{"rootDomainNamingContext", {rootDomainNC}},
                        {"configurationNamingContext", {"CN=Configuration," + rootDomainNC}}});
    }
    // A started agent of host "client" joined to VEXO.TEST, both main
    // bindings scripted, the password change's retry settings unset.
    void startedClientAgent()
    {
        property("kset.prew2k.host", "client");
        property("agentrix.krb5.password.change.verify.retries", "");
        property("agentrix.krb5.password.change.verify.interval", "");
        ADAgent& made = agent();
        made.domain = "VEXO.TEST";
        made.dcBinding = scripted("VEXO.TEST");
        made.gcBinding = scripted("$");
        made.started = true;
        ADObject entry;
        entry["cn"] = "VEXO.TEST";
        made.domainInfo->push_back(entry);
    }
    const std::string& ccache() const { return m_ccache; }
    const std::string& scratch() const { return m_dir.path(); }

private:
    ScratchDir m_dir{"agent"};
    std::string m_ccache;
    std::map<std::string, std::string> m_saved;
};

// Settings files of the test's own data directory instead of the "kset."
// properties.
class AgentSettingsFiles : public AgentFixture {
protected:
    void SetUp() override
    {
        AgentFixture::SetUp();
        property("kset.files.disabled", "false");
        property("kset.domain", "");
        property("kset.forest", "");
        m_previous = getDataDir();
        m_data = scratch() + "/data";
        ASSERT_EQ(::mkdir(m_data.c_str(), 0755), 0);
        chgDataDir(m_data);
        clearSettingsCache();
    }
    void TearDown() override
    {
        try {
            chgDataDir(m_previous);
        } catch (const VEXOException&) {
            // The default directory need not exist on a build machine.
        }
        clearSettingsCache();
        AgentFixture::TearDown();
    }
    void write(const std::string& name, const std::string& content)
    {
        std::ofstream(m_data + "/kset." + name) << content;
    }
    std::string read(const std::string& name)
    {
        std::ifstream in(m_data + "/kset." + name);
        std::string value;
        std::getline(in, value);
        return value;
    }
    // The whole file; empty when there is none.
    std::string readWhole(const std::string& name)
    {
        std::ifstream in(m_data + "/kset." + name);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }

private:
    std::string m_previous;
    std::string m_data;
};

}  // namespace vexo::test
