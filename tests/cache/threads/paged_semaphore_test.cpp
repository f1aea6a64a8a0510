// The paged-search semaphore as the caching binding uses it: directory
// searches on bindings of their own up to "agentrix.paged.search.max_conn",
// the next one on the binding's own connection after the wait, and every
// unit given back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runtime/thread_count.h"
#include "tests/cache/support/paged_fixture.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"

namespace vexo::test {
namespace {

class CachePagedSearchSemaphore : public PagedFixture {
protected:
    std::unique_ptr<PagedTestBinding> bindingWith(const std::string& maxConn)
    {
        ScopedKey units("agentrix.paged.search.max_conn", maxConn);
        return std::make_unique<PagedTestBinding>(&agent, directory, kBindDomain);
    }
    PagedObjectList searchOn(PagedTestBinding& on)
    {
        PagedObjectList result;
        on.pagedSearch(result, 100, kFilter, kBase, kAttrs, 2, 0, 0, false, false);
        return result;
    }
};

TEST_F(CachePagedSearchSemaphore, SixthSearchRunsOnTheBindingsOwnConnection)
{
    setThreadCount(true);
    users(250, false);
    ScopedKey wait("agentrix.paged.search.wait.ms", "100");
    auto limited = bindingWith("5");
    RecordCapture capture("base.bind.cache");
    std::vector<PagedObjectList> open;
    for (int i = 0; i < 6; ++i)
        open.push_back(searchOn(*limited));
    EXPECT_EQ(countContaining(RecordCapture::take(), "ADCB::pagedSearch failed to get semaphore"), 1);
    const std::vector<DirectoryCall> calls = directory->calls("pagedSearch");
    ASSERT_EQ(calls.size(), 6u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(calls[static_cast<std::size_t>(i)].server, kDedicatedServer);
    EXPECT_EQ(calls[5].server, kBindServer);
    EXPECT_EQ(open[5]->binding, limited.get());
    EXPECT_EQ(limited->pagedSearchSemaphore->count, 0);

    // A waiter gets the unit that a destroyed list gives back.
    std::atomic<bool> done{false};
    PagedObjectList late;
    {
        ScopedKey longWait("agentrix.paged.search.wait.ms", "10000");
        std::thread waiter([&] {
            late = searchOn(*limited);
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        open[0].reset();
        waiter.join();
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(directory->calls("pagedSearch").back().server, kDedicatedServer);
    open.clear();
    late.reset();
    EXPECT_EQ(limited->pagedSearchSemaphore->count, 5);
}

TEST_F(CachePagedSearchSemaphore, ConcurrentSearchesNeverExceedTheLimit)
{
    setThreadCount(true);
    users(10, false);
    ScopedKey wait("agentrix.paged.search.wait.ms", "100");
    auto limited = bindingWith("2");
    directory->holdPagedSearches(true);
    RecordCapture capture("base.bind.cache");
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&] { (void)searchOn(*limited); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (directory->heldPagedSearches() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(directory->heldPagedSearches(), 3);
    directory->holdPagedSearches(false);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(countContaining(RecordCapture::take(), "ADCB::pagedSearch failed to get semaphore"), 1);
    EXPECT_EQ(limited->pagedSearchSemaphore->count, 2);
}

TEST_F(CachePagedSearchSemaphore, ZeroOrNegativeLimitGivesOneUnit)
{
    for (const char* value : {"0", "-3"}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(bindingWith(value)->pagedSearchSemaphore->count, 1);
    }
}

TEST_F(CachePagedSearchSemaphore, EveryFailureGivesTheUnitBack)
{
    users(250, false);
    auto limited = bindingWith("5");
    // The dedicated binding cannot be made after the unit was taken.
    PagedTestBinding::failNext() = true;
    EXPECT_THROW((void)searchOn(*limited), LDAPException);
    EXPECT_EQ(limited->pagedSearchSemaphore->count, 5);
    // The directory fails on the dedicated binding.
    directory->fail("pagedSearch", Failure::ldap(LDAP_OPERATIONS_ERROR));
    EXPECT_THROW((void)searchOn(*limited), LDAPException);
    EXPECT_EQ(limited->pagedSearchSemaphore->count, 5);
    // A writing search ends with its dedicated binding deleted.
    PagedObjectList result;
    limited->pagedSearch(result, 100, kFilter, kBase, kAttrs, 2, 0, 0x3, false, false);
    EXPECT_EQ(limited->pagedSearchSemaphore->count, 5);
}

}  // namespace
}  // namespace vexo::test
