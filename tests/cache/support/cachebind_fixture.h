// What the caching binding's unit tests share: an agent double, the
// domain-controller and global-catalog caches on files of the test's own
// directory, the helper double (each cache's helper and the registered
// binding helpers) and a scripted directory behind every binding made.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cache/adcachebind.h"
#include "cache/cache_agent.h"
#include "cache/dbstore.h"
#include "cache/nocachemode.h"
#include "cache/vexocache.h"
#include "runtime/log.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "tests/cache/support/directory_double.h"
#include "tests/cache/support/helper_double.h"
#include "tests/support/netenv.h"

namespace vexo::test {

// The agent as the caching binding sees it: values set by the test, every
// call recorded ("postStart", "getInitCreds 1 1 0", "setReacquireTGT",
// "find <dn> ops=<n>").
class AgentDouble : public CacheAgent {
public:
    std::string agentForest() const override { return forest; }
    KerberosContext* agentKrbContext() override { return nullptr; }
    VexoCache* agentDCCache() override { return dcCache; }
    VexoCache* agentGCCache() override { return gcCache; }
    void postStart() override
    {
        calls.push_back("postStart");
        if (postStartFailure)
            throw KerberosException(*postStartFailure, "postStart : scripted failure", __FILE__, __LINE__);
    }
    void getInitCreds(bool checkStale, bool allowReset, bool force) override
    {
        calls.push_back("getInitCreds " + std::to_string(checkStale) + " " + std::to_string(allowReset) + " " +
                        std::to_string(force));
        if (initCredsFailure)
            throw KerberosException(*initCredsFailure, "getInitCreds : scripted failure", __FILE__, __LINE__);
    }
    bool setReacquireTGT() override
    {
        calls.push_back("setReacquireTGT");
        return true;
    }
    bool isConnected() override { return connected; }
    ADObject find(const std::string& dn, const char* const*, const CacheOps& cacheOps) override
    {
        calls.push_back("find " + dn + " ops=" + std::to_string(cacheOps));
        const auto found = finds.find(toLower(dn));
        return found == finds.end() ? ADObject(static_cast<ADObjectImpl*>(nullptr)) : found->second;
    }

    std::string forest = "VEXO.TEST";
    VexoCache* dcCache = nullptr;
    VexoCache* gcCache = nullptr;
    bool connected = true;
    std::optional<int> postStartFailure;
    std::optional<int> initCredsFailure;
    // find's answers by lower-cased DN.
    std::map<std::string, ADObject> finds;
    std::vector<std::string> calls;
};

// Records of "base.bind.cache" show their function ("\"fetch()\" fetch ...")
// while this lives.
class ShowFunctionNames {
public:
    ShowFunctionNames() { getLogger("base.bind.cache")->setShowMore(Logger::SHOW_FUNCTION); }
    ~ShowFunctionNames() { getLogger("base.bind.cache")->setShowMore(Logger::INHERIT); }
    ShowFunctionNames(const ShowFunctionNames&) = delete;
    ShowFunctionNames& operator=(const ShowFunctionNames&) = delete;
};

inline constexpr const char* kBindDomain = "VEXO.TEST";
inline constexpr const char* kBindServer = "dc1.vexo.test";

class CacheBindingFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        NoCacheMode::reset();
        m_dcCache.setObjectHelper(&helpers.ad);
        m_gcCache.setObjectHelper(&helpers.gc);
        m_dcCache.open(m_dir.path() + "/dc.cache", 1);
        m_gcCache.open(m_dir.path() + "/gc.cache", 1);
        ASSERT_FALSE(m_dcCache.isDisabled());
        ASSERT_FALSE(m_gcCache.isDisabled());
        agent.dcCache = &m_dcCache;
        agent.gcCache = &m_gcCache;
    }
    void TearDown() override { NoCacheMode::reset(); }

    // A binding of the domain (or "$") over the scripted directory.
    std::unique_ptr<ADCacheBinding> makeBinding(const std::string& domain = kBindDomain)
    {
        auto binding = std::make_unique<ADCacheBinding>(&agent, "FILE:/nonexistent/cachebind.ccache", domain, "", "");
        binding->setBinding(std::make_unique<DirectoryBinding>(directory, binding->getDomain(), binding->isGC(),
                                                               kBindServer));
        return binding;
    }
    VexoCache& dcCache() { return m_dcCache; }
    VexoCache& gcCache() { return m_gcCache; }
    std::string dcFile() const { return m_dir.path() + "/dc.cache"; }
    std::string gcFile() const { return m_dir.path() + "/gc.cache"; }

    HelperDouble helpers;
    AgentDouble agent;
    std::shared_ptr<Directory> directory = std::make_shared<Directory>();

private:
    ScratchDir m_dir{"cachebind"};
    DBStore m_dcStore;
    DBStore m_gcStore;
    VexoCache m_dcCache{&m_dcStore};
    VexoCache m_gcCache{&m_gcStore};
};

}  // namespace vexo::test
