// Connectionless handles made, configured and released from several threads
// at once: the registry of extension records stays consistent.
#include "binding/ldapext/ldapext.h"
#include "runtime/thread_count.h"

#include <gtest/gtest.h>

#include <ldap.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(CldapHandlesThreads, RecordsFollowTheirHandles)
{
    // Plain threads: declare threaded mode, so the library's locks hold.
    vexo::setThreadCount(true);
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < kRounds; ++round) {
                int fds[2];
                if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds) != 0) {
                    ++failures;
                    return;
                }
                const int port = 1000 + t;
                LDAP* ld = lx::initCldapFd(fds[0], "ldap://127.0.0.1:" + std::to_string(port));
                const int on = 1;
                const int level = t % 4;
                int readPort = 0;
                int readLevel = -1;
                int flag = 0;
                if (ld == nullptr || lx::setOption(ld, lx::OPT_USE_UDP, &on) != LDAP_OPT_SUCCESS ||
                    lx::setOption(ld, lx::OPT_SASL_SSF_LEVEL, &level) != LDAP_OPT_SUCCESS ||
                    lx::getOption(ld, lx::OPT_DEFAULT_PORT, &readPort) != LDAP_OPT_SUCCESS ||
                    lx::getOption(ld, lx::OPT_SASL_SSF_LEVEL, &readLevel) != LDAP_OPT_SUCCESS ||
                    lx::getOption(ld, lx::OPT_USE_UDP, &flag) != LDAP_OPT_SUCCESS || readPort != port ||
                    readLevel != level || flag != 1)
                    ++failures;
                lx::unbind(ld);
                ::close(fds[1]);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
