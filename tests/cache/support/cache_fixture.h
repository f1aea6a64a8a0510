// A directory object cache over a B-tree store in the test's own
// directory, with a recording helper; the process-wide no-cache switch is
// on (cache in service) before and after each test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cache/dbstore.h"
#include "cache/nocachemode.h"
#include "cache/vexocache.h"
#include "tests/cache/support/recording_helper.h"
#include "tests/support/netenv.h"

namespace vexo::test {

class CacheFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        NoCacheMode::reset();
        m_cache.setObjectHelper(&m_helper);
    }
    void TearDown() override { NoCacheMode::reset(); }
    std::string file() const { return m_dir.path() + "/dc.cache"; }
    // Opens the cache file in mode 1 and forgets the helper calls it made.
    void openCache()
    {
        m_cache.open(file(), 1);
        ASSERT_FALSE(m_cache.isDisabled());
        m_helper.take();
    }

    ScratchDir m_dir{"cache"};
    DBStore m_store;
    RecordingHelper m_helper;
    VexoCache m_cache{&m_store};
};

}  // namespace vexo::test
