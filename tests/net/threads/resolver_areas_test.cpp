// The per-thread result areas of getHostByName and getHostByAddr: one per
// thread, the same on every call of that thread, released at thread exit.
// Literal addresses need neither the hosts file nor DNS.

#include "net/kivaddrinfo.h"
#include "runtime/properties.h"
#include "runtime/thread_count.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

using namespace vexo::resolver;

namespace {

class ResolverAreas : public ::testing::Test {
protected:
    // Plain threads here: declare threaded mode so the library's locks hold.
    void SetUp() override
    {
        vexo::setThreadCount(true);
        vexo::Props().put("dns.check.etc.hosts", "false");
    }
    void TearDown() override
    {
        vexo::Props().put("dns.check.etc.hosts", "");
        vexo::setThreadCount(false);
    }
};

std::string firstAddress(const struct hostent* entry)
{
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, entry->h_addr_list[0], text, sizeof(text));
    return text;
}

TEST_F(ResolverAreas, OneAreaPerThread)
{
    constexpr int THREADS = 4;
    constexpr int CALLS = 50;
    std::vector<const struct hostent*> areas(THREADS);
    std::vector<int> failures(THREADS, 0);
    // Every thread stays until all have their areas: a finished thread's
    // area is freed and may be handed to the next one.
    std::latch allDone(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t, &areas, &failures, &allDone] {
            const std::string name = "127.0.1." + std::to_string(t + 1);
            const struct hostent* first = nullptr;
            for (int i = 0; i < CALLS; ++i) {
                const struct hostent* entry = getHostByName(name.c_str());
                if (entry == nullptr || firstAddress(entry) != name || std::string(entry->h_name) != name) {
                    ++failures[t];
                    continue;
                }
                if (first == nullptr) {
                    first = entry;
                } else if (entry != first) {
                    ++failures[t];
                }
            }
            areas[t] = first;
            allDone.arrive_and_wait();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < THREADS; ++t) {
        EXPECT_EQ(failures[t], 0) << t;
        ASSERT_NE(areas[t], nullptr) << t;
        for (int u = 0; u < t; ++u) {
            EXPECT_NE(areas[t], areas[u]) << t << " " << u;
        }
    }
    // The calling thread has an area of its own too, separate per function.
    const struct hostent* byName = getHostByName("127.0.2.1");
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(getHostByName("127.0.2.2"), byName);
    EXPECT_EQ(firstAddress(byName), "127.0.2.2");
}

TEST_F(ResolverAreas, WorkAreaClearedOnEveryCall)
{
    const struct hostent* entry = getHostByName("127.0.3.1");
    ASSERT_NE(entry, nullptr);
    const char* name = entry->h_name;
    // A failing call leaves no trace of the previous answer behind.
    EXPECT_EQ(getHostByName(nullptr), nullptr);
    EXPECT_EQ(h_errno, HOST_NOT_FOUND);
    EXPECT_EQ(std::strlen(name), 0u);
}

}  // namespace
