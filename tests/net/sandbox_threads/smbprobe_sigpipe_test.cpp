// Eight SMB negotiate probes at once against peers that close on them: no
// SIGPIPE ends the process, the process-wide disposition stays as it was and
// every thread's signal mask is given back unchanged.
#include "discovery/smbprobe.h"
#include "runtime/thread_count.h"

#include "tests/support/replyserver.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

sockaddr_in ipv4(const std::string& ip, int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    return address;
}

bool sigpipeBlockedHere()
{
    sigset_t mask;
    sigemptyset(&mask);
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE) == 1;
}

// Accepts and resets every connection at once (SO_LINGER 0), so a write
// races with a dead peer.
class ResettingPeer {
public:
    explicit ResettingPeer(const std::string& ip) : m_address(ipv4(ip, 445))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&m_address), sizeof(m_address)) != 0 ||
            ::listen(m_fd, 64) != 0)
            throw std::runtime_error("resetting peer: bind/listen failed");
        m_thread = std::thread([this] {
            while (!m_stop) {
                const int c = ::accept(m_fd, nullptr, nullptr);
                if (c < 0)
                    continue;
                const struct linger reset {1, 0};
                setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
                ::close(c);
            }
        });
    }
    ~ResettingPeer()
    {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }
    const sockaddr_in& address() const { return m_address; }

private:
    sockaddr_in m_address;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void probeFromEightThreads(const sockaddr_in& target, int rounds)
{
    // Plain threads: declare threaded mode, so the library's locks hold.
    vexo::setThreadCount(true);
    std::atomic<int> failures{0};
    std::atomic<int> maskChanged{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                std::string text;
                if (vexo::smbprobe::ProbeSmbNegotiate(target, text) == 1)
                    ++failures;
                if (sigpipeBlockedHere())
                    ++maskChanged;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 8 * rounds);
    EXPECT_EQ(maskChanged.load(), 0);
}

TEST(SmbProbeSigpipe, EightThreadsAgainstClosingPeers)
{
    vexo::test::Sandbox sb;
    sb.privateNetwork();
    sb.run([] {
        struct sigaction before {};
        ASSERT_EQ(sigaction(SIGPIPE, nullptr, &before), 0);
        {
            vexo::test::ReplyServer closing("smb-close");
            probeFromEightThreads(ipv4(closing.address(), 445), 2);
        }
        {
            ResettingPeer resetting(vexo::test::randomLoopbackAddress());
            probeFromEightThreads(resetting.address(), 5);
        }
        struct sigaction after {};
        ASSERT_EQ(sigaction(SIGPIPE, nullptr, &after), 0);
        EXPECT_EQ(after.sa_handler, before.sa_handler);
        EXPECT_EQ(after.sa_flags, before.sa_flags);
        EXPECT_FALSE(sigpipeBlockedHere());
    });
}

}  // namespace
