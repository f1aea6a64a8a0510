// Every entry point of the network state at once, from plain threads: the
// locks are always taken in one order (state, then statistics; state, then
// the DNS server list and its cache; state, then settings), so the mix ends
// without a deadlock and, under ThreadSanitizer, without a report.
//
// Controllers come from "dns.dc.<domain>" and the hosts file; nothing
// listens on their addresses, so probes fail fast on the private loopback.
#include "tests/support/sandbox.h"
#include "net/kivaddrinfo.h"
#include "runtime/mutex.h"
#include "net/netclock.h"
#include "discovery/netstate.h"
#include "runtime/thread_count.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vexo {
namespace {

const char* const kControllers[] = {"dc1.lock.test", "dc2.lock.test", "dc3.lock.test"};

test::Sandbox lockSandbox()
{
    test::Sandbox sb;
    sb.privateNetwork()
        .seed("/etc/hosts", "127.0.0.1 localhost\n127.0.0.21 dc1.lock.test\n127.0.0.22 dc2.lock.test\n"
                            "127.0.0.23 dc3.lock.test\n")
        .seed("/etc/tolvenor/tolvenor.conf",
              "dns.servers: 127.0.0.99\nkset.domain: lock.test\nkset.forest: lock.test\n"
              "dns.dc.lock.test: dc1.lock.test dc2.lock.test dc3.lock.test\n"
              "dns.gc.lock.test: dc1.lock.test\nagentrix.udp.timeout: 1\n"
              "dc.fast.sweep.pattern: 0.05\ndc.deep.sweep.pattern: 0.05\n")
        .seedDir("/var/tolvenor", 0755);
    return sb;
}

// A controller that answered a moment ago, stored the way a probe stores it.
void remember(const std::string& name)
{
    auto dc = std::make_shared<DCInfo>();
    dc->name = name;
    dc->up = true;
    dc->pinged = netNow();
    dc->flags = 0x1FC;
    dc->domain = "lock.test";
    dc->forest = "lock.test";
    dc->nbDomain = "LOCK";
    Lock guard(NetworkState::stateLock);
    UpdateDCInfo(dc);
}

void rememberAll()
{
    for (const char* name : kControllers)
        remember(name);
}

// Runs each job `rounds` times on its own thread; fails (instead of hanging
// the run) when they have not all finished after a generous wait.
void runTogether(const std::vector<std::function<void(int)>>& jobs, int rounds)
{
    std::mutex doneLock;
    std::condition_variable doneSignal;
    int finished = 0;
    std::vector<std::thread> threads;
    for (const auto& job : jobs)
        threads.emplace_back([&, job] {
            for (int i = 0; i < rounds; ++i)
                job(i);
            std::lock_guard<std::mutex> guard(doneLock);
            ++finished;
            doneSignal.notify_all();
        });
    {
        std::unique_lock<std::mutex> guard(doneLock);
        const bool all = doneSignal.wait_for(guard, std::chrono::minutes(5),
                                             [&] { return finished == static_cast<int>(jobs.size()); });
        if (!all) {
            ADD_FAILURE() << "threads still running after five minutes: a lock-order deadlock";
            std::_Exit(1);
        }
    }
    for (auto& t : threads)
        t.join();
}

TEST(NetstateLockOrder, EveryEntryPointAtOnce)
{
    lockSandbox().run([] {
        setThreadCount(true);
        rememberAll();
        std::atomic<int> selections{0};
        const std::vector<std::function<void(int)>> jobs = {
            [&](int) {
                SrvEntryList result;
                try {
                    NetworkState::getDCsForDomain("lock.test", SERVICE_LDAP, result, 0x001, false);
                } catch (const std::exception&) {
                    // A flush between the search and the probes leaves none usable.
                }
                ++selections;
            },
            [](int i) {
                SrvEntryList result;
                try {
                    NetworkState::getDCsForDomain("lock.test", i % 2 ? SERVICE_KDC : SERVICE_GC, result,
                                                  0x008, false);
                } catch (const std::exception&) {
                }
            },
            [](int i) {
                const std::string name = kControllers[i % 3];
                if (i % 3 == 0)
                    NetworkState::reportFailure(name);
                else
                    NetworkState::reportSuccess(name);
                NetworkState::getDCStat(name);
            },
            [](int i) {
                if (i % 5 == 0) {
                    NetworkState::flush();
                    rememberAll();
                }
                NetworkState::dumpState();
            },
            [](int) { NetworkState::refresh(); },
            [](int i) {
                NetworkState::getDCInfo(kControllers[i % 3], i % 4 == 0);
                NetworkState::getDomainMap();
                NetworkState::getPreferredSite("lock.test");
            },
            [](int i) {
                // A name only DNS could know: the lookup takes the server
                // list's lock without holding the state's.
                struct hostent* host = resolver::getHostByName(i % 2 ? "nowhere.lock.test" : "dc2.lock.test");
                (void)host;
            },
        };
        runTogether(jobs, 200);
        EXPECT_EQ(selections.load(), 200);
        EXPECT_FALSE(NetworkState::dumpState().empty());
        setThreadCount(false);
    });
}

}  // namespace
}  // namespace vexo
