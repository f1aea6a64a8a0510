// The KCM transport against a listener the test holds: the frames on the
// wire, cut replies, replies announced longer than the transport takes,
// service-name forms, a missing socket, a silent service with the read
// time-out (also on a descriptor above 1023, and in a process that takes
// signals all the time, against a service that trickles its reply), and a
// service whose backlog is full, which the connect waits for no longer.
#include "krb5/krb5ext/kcm_transport.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "krb5/kerb_wrap.h"
#include "krb5/krb5ext/kcm_client.h"
#include "tests/krb5/kcm/kcm_test_env.h"
#include "tests/support/child.h"
#include "tests/support/interval_ticker.h"
#include "tests/support/netenv.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vexo::KerberosContext;
using vexo::test::CacheConf;
using vexo::test::readExactly;
using vexo::test::runInChild;

// One connection served by `serve` (given the client descriptor and the
// request frame it read), on a socket in a scratch directory. The socket
// is made at once; start() runs the server thread in the body's own
// process (a thread alive across runInChild's fork could leave a lock
// held in the child).
class Listener {
public:
    using Serve = std::function<void(int fd, const Bytes& frame)>;

    explicit Listener(Serve serve) : m_dir("kcmt"), m_path(m_dir.path() + "/kcm.sock"), m_serve(std::move(serve))
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un a {};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, m_path.c_str());
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(m_fd, 4) != 0)
            throw std::runtime_error("listener");
    }
    void start()
    {
        Serve serve = m_serve;
        m_thread = std::thread([this, serve] {
            struct pollfd p {m_fd, POLLIN, 0};
            if (::poll(&p, 1, 40000) <= 0)
                return;
            int client = ::accept(m_fd, nullptr, nullptr);
            if (client < 0)
                return;
            uint8_t head[4];
            if (readExactly(client, head, 4)) {
                uint32_t length = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) |
                                  uint32_t{head[3]};
                Bytes frame(head, head + 4);
                frame.resize(4 + length);
                if (readExactly(client, frame.data() + 4, length)) {
                    m_frame = frame;
                    serve(client, frame);
                }
            }
            ::close(client);
        });
    }
    ~Listener()
    {
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
    }
    const std::string& path() const { return m_path; }
    // The request frame as it arrived (after the exchange ended).
    Bytes frame()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_frame;
    }

private:
    vexo::test::ScratchDir m_dir;
    std::string m_path;
    int m_fd = -1;
    Serve m_serve;
    std::thread m_thread;
    Bytes m_frame;
};

void writeBytes(int fd, const Bytes& bytes) { ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }

// Waits until the peer closes (a silent service).
void waitForClose(int fd, const Bytes&)
{
    uint8_t b;
    struct pollfd p {fd, POLLIN, 0};
    if (::poll(&p, 1, 40000) > 0)
        (void)::read(fd, &b, 1);
}

const Bytes TEN = {2, 0, 0, 18, 5, 6, 7, 8, 9, 10};

TEST(KcmTransport, TenByteRequestAndWholeReplyFrame)
{
    Listener listener([](int fd, const Bytes&) { writeBytes(fd, {0, 0, 0, 4, 0, 0, 0, 0, 0xca, 0xfe, 0xba, 0xbe}); });
    runInChild([&] {
        CacheConf conf("[libdefaults]\n kcm_socket = " + listener.path() + "\n");
        listener.start();
        KerberosContext context;
        std::unique_ptr<vexo::kcm::Transport> t;
        ASSERT_EQ(vexo::kcm::transportSetup(context.get(), "ANY:vorantis-kcm", t), 0);
        Bytes reply;
        EXPECT_EQ(vexo::kcm::transportExchange(*t, TEN, reply), 0);
        EXPECT_EQ(reply, (Bytes{0xca, 0xfe, 0xba, 0xbe}));
        Bytes expected = {0, 0, 0, 0x0a};
        expected.insert(expected.end(), TEN.begin(), TEN.end());
        EXPECT_EQ(listener.frame(), expected);
    });
}

TEST(KcmTransport, ResultWordComesBackAsItIs)
{
    Listener listener([](int fd, const Bytes&) { writeBytes(fd, {0, 0, 0, 0, 0, 0, 0, 7}); });
    runInChild([&] {
        CacheConf conf("[libdefaults]\n kcm_socket = " + listener.path() + "\n");
        listener.start();
        KerberosContext context;
        std::unique_ptr<vexo::kcm::Transport> t;
        ASSERT_EQ(vexo::kcm::transportSetup(context.get(), "UNIX:vorantis-kcm", t), 0);
        Bytes reply;
        EXPECT_EQ(vexo::kcm::transportExchange(*t, TEN, reply), 7);
        EXPECT_TRUE(reply.empty());
    });
}

TEST(KcmTransport, CutFrameFailsAndClosesTheSocket)
{
    Listener listener([](int fd, const Bytes&) { writeBytes(fd, {0, 0, 0, 8, 0, 0, 0, 0, 1, 2, 3, 4}); });
    runInChild([&] {
        CacheConf conf("[libdefaults]\n kcm_socket = " + listener.path() + "\n");
        listener.start();
        KerberosContext context;
        std::unique_ptr<vexo::kcm::Transport> t;
        ASSERT_EQ(vexo::kcm::transportSetup(context.get(), "ANY:vorantis-kcm", t), 0);
        Bytes reply;
        EXPECT_EQ(vexo::kcm::transportExchange(*t, TEN, reply), -1);
        EXPECT_EQ(t->connection.fd, -1);
    });
}

TEST(KcmTransport, ServiceNameFormsTable)
{
    Listener listener([](int fd, const Bytes&) { writeBytes(fd, {0, 0, 0, 0, 0, 0, 0, 0}); });
    runInChild([&] {
        CacheConf conf("[libdefaults]\n kcm_socket = " + listener.path() + "\n");
        listener.start();
        KerberosContext context;
        struct Case {
            const char* name;
            int expected;
        } cases[] = {{"TCP:vorantis-kcm", ENOENT}, {"vorantis-kcm", ENOENT}, {"unix:vorantis-kcm", ENOENT}};
        for (const auto& c : cases) {
            std::unique_ptr<vexo::kcm::Transport> t;
            EXPECT_EQ(vexo::kcm::transportSetup(context.get(), c.name, t), c.expected) << c.name;
            EXPECT_FALSE(t) << c.name;
        }
        std::unique_ptr<vexo::kcm::Transport> t;
        ASSERT_EQ(vexo::kcm::transportSetup(context.get(), "UNIX:vorantis-kcm", t), 0);
        Bytes reply;
        EXPECT_EQ(vexo::kcm::transportExchange(*t, TEN, reply), 0);
    });
}

TEST(KcmTransport, NoSocketFileFailsSetupAndTheCallReportsNotSupported)
{
    vexo::test::ScratchDir dir("kcmt");
    runInChild([&] {
        CacheConf conf("[libdefaults]\n kcm_socket = " + dir.path() + "/absent.sock\n");
        KerberosContext context;
        std::unique_ptr<vexo::kcm::Transport> t;
        EXPECT_EQ(vexo::kcm::transportSetup(context.get(), "UNIX:vorantis-kcm", t), ENOENT);
        EXPECT_EQ(vexo::kcm::transportSetup(context.get(), "ANY:vorantis-kcm", t), ENOENT);
        vexo::kcm::Writer request;
        ASSERT_EQ(request.header(vexo::kcm::OP_GET_DEFAULT_CACHE), 0);
        Bytes reply;
        size_t offset = 0;
        EXPECT_EQ(vexo::kcm::call(context.get(), request, reply, offset), KRB5_CC_NOSUPP);
    });
}

// The exchange fails with ETIMEDOUT after at least `atLeast`, before `below`.
void expectExchangeTimesOut(vexo::kcm::Transport& t, std::chrono::milliseconds atLeast,
                            std::chrono::milliseconds below)
{
    Bytes reply;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(vexo::kcm::transportExchange(t, TEN, reply), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, atLeast);
    EXPECT_LT(elapsed, below);
}

// A silent service with "socket_timeout" 2: the exchange gives up on its
// own, well before the default 30 s.
void expectTimeOut(bool highDescriptor)
{
    Listener listener(waitForClose);
    runInChild([&] {
        CacheConf conf("[libdefaults]\n kcm_socket = " + listener.path() + "\n[kcm]\n socket_timeout = 2\n");
        listener.start();
        if (highDescriptor) {
            struct rlimit limit {};
            ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
            if (limit.rlim_max < 1100)
                GTEST_SKIP() << "descriptor limit below 1100";
            limit.rlim_cur = limit.rlim_max > 4096 ? 4096 : limit.rlim_max;
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
            // Fill the low descriptors so the transport's socket lands above 1023.
            for (int fd = ::dup(0); fd >= 0 && fd < 1024; fd = ::dup(0)) {
            }
        }
        KerberosContext context;
        std::unique_ptr<vexo::kcm::Transport> t;
        ASSERT_EQ(vexo::kcm::transportSetup(context.get(), "ANY:vorantis-kcm", t), 0);
        if (highDescriptor) {
            EXPECT_GT(t->connection.fd, 1023);
        }
        expectExchangeTimesOut(*t, std::chrono::milliseconds(1900), std::chrono::seconds(25));
    });
}

struct sockaddr_un unixAddress(const std::string& path)
{
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
    return a;
}

// A stream socket listening at `a` with `backlog`; -1 when that fails.
int listenAt(const struct sockaddr_un& a, int backlog)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, backlog) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A service that goes away after the first bytes of a request larger than
// the socket holds: the exchange fails and the calling program lives, with
// SIGPIPE at its default action.
TEST(KcmTransport, ServiceGoneMidRequestFailsTheCallNotTheProgram)
{
    vexo::test::ScratchDir dir("kcmt");
    const std::string path = dir.path() + "/kcm.sock";
    const struct sockaddr_un a = unixAddress(path);
    const int server = listenAt(a, 1);
    ASSERT_GE(server, 0);
    runInChild([&] {
        ASSERT_NE(::signal(SIGPIPE, SIG_DFL), SIG_ERR);
        CacheConf conf("[libdefaults]\n kcm_socket = " + path + "\n");
        std::thread gone([server] {
            struct pollfd p {server, POLLIN, 0};
            if (::poll(&p, 1, 40000) <= 0)
                return;
            const int client = ::accept(server, nullptr, nullptr);
            uint8_t head[4];
            (void)readExactly(client, head, sizeof head);
            ::close(client);
        });
        KerberosContext context;
        std::unique_ptr<vexo::kcm::Transport> t;
        ASSERT_EQ(vexo::kcm::transportSetup(context.get(), "ANY:vorantis-kcm", t), 0);
        Bytes reply;
        EXPECT_EQ(vexo::kcm::transportExchange(*t, Bytes(4 << 20, 7), reply), -1);
        EXPECT_EQ(errno, EPIPE);
        EXPECT_EQ(t->connection.fd, -1);
        gone.join();
    });
    ::close(server);
}

// A service that accepts nothing with its backlog full: the connect gives
// up after "socket_timeout" 1 instead of holding the program (the alarm
// ends a connect that would wait for ever).
TEST(KcmTransport, FullBacklogTimesOutTheConnect)
{
    vexo::test::ScratchDir dir("kcmt");
    const std::string path = dir.path() + "/kcm.sock";
    const struct sockaddr_un a = unixAddress(path);
    const int server = listenAt(a, 0);
    ASSERT_GE(server, 0);
    runInChild([&] {
        alarm(20);
        // Backlog 0 holds one connection; then a connect finds it full.
        std::vector<int> waiting;
        for (int i = 0; i < 8; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ASSERT_GE(fd, 0);
            waiting.push_back(fd);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0)
                break;
        }
        ASSERT_EQ(errno, EAGAIN) << "the backlog never filled";
        CacheConf conf("[libdefaults]\n kcm_socket = " + path + "\n[kcm]\n socket_timeout = 1\n");
        KerberosContext context;
        std::unique_ptr<vexo::kcm::Transport> t;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(vexo::kcm::transportSetup(context.get(), "UNIX:vorantis-kcm", t), ETIMEDOUT);
        auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_GE(elapsed, std::chrono::milliseconds(900));
        EXPECT_LT(elapsed, std::chrono::seconds(10));
        for (int fd : waiting)
            ::close(fd);
    });
    ::close(server);
}

// A reply header of one byte every 300 ms: each byte well inside the
// time-out, the whole header well beyond it.
void trickleReplyHeader(int fd, const Bytes&)
{
    for (uint8_t b : Bytes{0, 0, 0, 0, 0, 0, 0, 0}) {
        if (::send(fd, &b, 1, MSG_NOSIGNAL) != 1)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
}

struct TimerKcmRow {
    const char* name;
    Listener::Serve serve;
};

// With "socket_timeout" 1 in a process whose interval timer fires every
// 100 ms, the exchange gives up after its one second.
TEST(KcmTransport, OneSecondUnderAnIntervalTimerIsOneSecond)
{
    for (const TimerKcmRow& row : {TimerKcmRow{"silent service", waitForClose},
                                   TimerKcmRow{"service that trickles its reply header", trickleReplyHeader}}) {
        SCOPED_TRACE(row.name);
        Listener listener(row.serve);
        runInChild([&] {
            CacheConf conf("[libdefaults]\n kcm_socket = " + listener.path() + "\n[kcm]\n socket_timeout = 1\n");
            // The service's thread leaves the signals to the waiting one.
            sigset_t all, mask;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, &mask);
            listener.start();
            pthread_sigmask(SIG_SETMASK, &mask, nullptr);
            KerberosContext context;
            std::unique_ptr<vexo::kcm::Transport> t;
            ASSERT_EQ(vexo::kcm::transportSetup(context.get(), "ANY:vorantis-kcm", t), 0);
            vexo::test::IntervalTicker ticker(std::chrono::milliseconds(100), std::chrono::seconds(10));
            expectExchangeTimesOut(*t, std::chrono::milliseconds(950), std::chrono::milliseconds(2500));
            EXPECT_GE(ticker.ticks(), 5);
        });
    }
}

struct LongReplyRow {
    const char* name;
    uint32_t announced;
    bool taken;
};

// A reply body up to the limit is read; a longer announced length fails
// the exchange with EMSGSIZE before anything of that size is allocated.
TEST(KcmTransport, ReplyLongerThanTheLimitIsRefusedUnread)
{
    for (const LongReplyRow& row : {LongReplyRow{"exactly the limit", vexo::kcm::MAX_REPLY, true},
                                    LongReplyRow{"one byte beyond it", vexo::kcm::MAX_REPLY + 1, false},
                                    LongReplyRow{"4 GiB", 0xFFFFFFFFu, false}}) {
        SCOPED_TRACE(row.name);
        const uint32_t length = row.announced;
        Listener listener([length, &row](int fd, const Bytes&) {
            Bytes frame = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                           static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0, 0, 0, 0};
            if (row.taken)
                frame.resize(frame.size() + length, 0x5a);
            for (size_t at = 0; at < frame.size();) {
                ssize_t n = ::send(fd, frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
                if (n <= 0)
                    return;
                at += static_cast<size_t>(n);
            }
        });
        runInChild([&] {
            CacheConf conf("[libdefaults]\n kcm_socket = " + listener.path() + "\n");
            listener.start();
            KerberosContext context;
            std::unique_ptr<vexo::kcm::Transport> t;
            ASSERT_EQ(vexo::kcm::transportSetup(context.get(), "ANY:vorantis-kcm", t), 0);
            Bytes reply;
            if (row.taken) {
                EXPECT_EQ(vexo::kcm::transportExchange(*t, TEN, reply), 0);
                EXPECT_EQ(reply.size(), length);
                return;
            }
            EXPECT_EQ(vexo::kcm::transportExchange(*t, TEN, reply), -1);
            EXPECT_EQ(errno, EMSGSIZE);
            EXPECT_EQ(t->connection.fd, -1);
            EXPECT_LT(reply.capacity(), size_t{1} << 20);
        });
    }
}

TEST(KcmTransport, SilentServiceTimesOutAfterTheConfiguredSeconds) { expectTimeOut(false); }

TEST(KcmTransport, SilentServiceTimesOutOnADescriptorAbove1023) { expectTimeOut(true); }

}  // namespace
