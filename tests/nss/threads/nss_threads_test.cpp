// Concurrent lookups through the entry points against the stand-in daemon
// (every answer matches the per-test table, and the process-wide SIGPIPE
// action stays as the program set it) and with their records to a busy log
// daemon (every record arrives).
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "nss/nsslam.h"
#include "tests/nss/fixture.h"

using namespace nsstest;

namespace {

void onSigpipe(int) {}

std::string wrapperOf(const User& u)
{
    return u.shell == "/bin/bash" ? "/bin/qimex/bash" : "/bin/qimex/sh";
}

void hammer(NssSandbox& f, int threads, int lookups)
{
    f.run([&] {
        nssModuleInit();
        auto daemon = startDaemon(f);
        ASSERT_TRUE(daemon->ready());
        struct sigaction handler {};
        handler.sa_handler = onSigpipe;
        sigemptyset(&handler.sa_mask);
        ASSERT_EQ(sigaction(SIGPIPE, &handler, nullptr), 0);

        const std::vector<User>& users = f.users();
        std::atomic<int> mismatches{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                char buffer[1024];
                for (int i = 0; i < lookups; ++i) {
                    const User& u = users[static_cast<size_t>(t + i) % users.size()];
                    struct passwd pw {};
                    int err = -1;
                    enum nss_status s = (i % 2) ? _nss_skaldrin_getpwuid_r(u.uid, &pw, buffer, sizeof buffer, &err)
                                                : _nss_skaldrin_getpwnam_r(u.name.c_str(), &pw, buffer, sizeof buffer,
                                                                           &err);
                    bool ok = s == NSS_STATUS_SUCCESS && err == 0 && u.name == pw.pw_name && u.passwd == pw.pw_passwd &&
                              u.uid == pw.pw_uid && u.gid == pw.pw_gid && u.gecos == pw.pw_gecos &&
                              u.dir == pw.pw_dir && wrapperOf(u) == pw.pw_shell;
                    if (!ok && mismatches++ < 5)
                        ADD_FAILURE() << "lookup of " << u.name << " gave status " << s << " errno " << err;
                }
            });
        }
        for (auto& w : workers)
            w.join();
        EXPECT_EQ(mismatches.load(), 0);
        struct sigaction now {};
        sigaction(SIGPIPE, nullptr, &now);
        EXPECT_EQ(now.sa_handler, onSigpipe);
    });
}

// Sixteen threads whose records go to a log daemon that reads as fast as
// it can from the queue most hosts have (ten records): every record of
// every lookup arrives.
TEST(Threads, LookupsLoggingToABusyLogDaemon)
{
    NssSandbox f;
    f.conf("log: DEBUG\nauditlevel.logdest: local3\nnss.alt.zone.auditlevel: no_audit\n");
    f.passwd("alice:x:5:5:Alice Local:/home/alice:/bin/bash\n");
    f.run([&] {
        nssModuleInit();
        BusyLogDaemon daemon;
        ASSERT_TRUE(daemon.listening());
        auto lookUp = [] {
            struct passwd pw {};
            char buffer[1024];
            int err = -1;
            return _nss_skaldrin_getpwnam_r("alice", &pw, buffer, sizeof buffer, &err) == NSS_STATUS_SUCCESS;
        };
        ASSERT_TRUE(lookUp());
        const size_t perLookup = daemon.take().size();
        ASSERT_EQ(perLookup > 5, true);
        std::atomic<int> found{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < 16; ++t) {
            workers.emplace_back([&] {
                for (int i = 0; i < 10; ++i)
                    found += lookUp();
            });
        }
        for (auto& w : workers)
            w.join();
        std::vector<std::string> records = daemon.take();
        EXPECT_EQ(found.load(), 160);
        EXPECT_EQ(recordsWith(records, "<- _nss_skaldrin_core_r"), 160u);
        EXPECT_EQ(records.size(), 160 * perLookup);
    });
}

TEST(Threads, ManyLookupsAtInfo)
{
    if (!lrpc2test::PloverdStandIn::available())
        FAIL() << "missing from this build: the stand-in daemon";
    NssSandbox f;
    f.conf("log: INFO\n");
    hammer(f, 16, 500);
}

TEST(Threads, LookupsWithRecordsAtDebug)
{
    if (!lrpc2test::PloverdStandIn::available())
        FAIL() << "missing from this build: the stand-in daemon";
    NssSandbox f;
    f.conf("log: DEBUG\n");
    hammer(f, 16, 50);
}

}  // namespace
