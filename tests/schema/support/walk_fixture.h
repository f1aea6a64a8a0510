// The enumeration tests' fixture: the cache tests' helper double, an
// object cache on files of the test's own directory, the walk's agent and
// the caching binding of "VEXO.TEST" over the scripted directory.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cache/dbstore.h"
#include "cache/nocachemode.h"
#include "cache/vexocache.h"
#include "objecthelper/ad_object_helper.h"
#include "tests/cache/support/helper_double.h"
#include "tests/schema/support/paged_zone.h"
#include "tests/support/netenv.h"

namespace vexo::test {

class WalkFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Links the directory-object helper, whose unit gives the schemas
        // their way into the object cache.
        volatile auto link = &ADObjectHelper::instance;
        (void)link;
        NoCacheMode::reset();
        m_cache.setObjectHelper(&helpers.ad);
        m_cache.open(m_dir.path() + "/dc.cache", 1);
        ASSERT_FALSE(m_cache.isDisabled());
        agent.dcCache = &m_cache;
        binding = std::make_unique<PagedCacheBinding>(&agent, entries, "VEXO.TEST");
        agent.domainBinding = binding.get();
    }
    void TearDown() override { NoCacheMode::reset(); }

    // A further domain of the schema's walk, listing other.
    PagedCacheBinding& addDomain(WalkSchema& schema, const std::shared_ptr<PagedEntries>& other,
                                 const std::string& domain)
    {
        m_more.push_back(std::make_unique<PagedCacheBinding>(&agent, other, domain));
        schema.moreDomains.push_back(m_more.back().get());
        return *m_more.back();
    }
    VexoCache& cache() { return m_cache; }

    HelperDouble helpers;
    WalkAgent agent;
    std::shared_ptr<PagedEntries> entries = std::make_shared<PagedEntries>();
    std::unique_ptr<PagedCacheBinding> binding;

private:
    ScratchDir m_dir{"zone-enum"};
    DBStore m_store;
    VexoCache m_cache{&m_store};
    std::vector<std::unique_ptr<PagedCacheBinding>> m_more;
};

}  // namespace vexo::test
