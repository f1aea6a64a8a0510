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
#include "tests/cache/support/agent_double.h"
#include "tests/cache/support/directory_double.h"
#include "tests/cache/support/helper_double.h"
#include "tests/support/netenv.h"

namespace vexo::test {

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
