// The receive-wait layer: reads bounded by the socket buffer's time-out on a
// socket pair, bounded retries after a false readable signal, the caller's
// own non-blocking mode left alone, a write to a peer that went giving
// EPIPE rather than SIGPIPE (over TCP and an "ldapi" Unix socket); and a
// server on loopback that stops in the middle of a response ends
// lx::result and LDAPBinding::fetch instead of holding them.
#include "binding/ldapbind.h"
#include "binding/ldapext/extrecord.h"
#include "binding/ldapext/ldapext.h"
#include "binding/ldapext/recvwait.h"
#include "tests/support/child.h"
#include "tests/support/netenv.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <lber.h>
#include <ldap.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A Sockbuf over one end of a stream socket pair with the layer on it.
class PairSockbuf {
public:
    explicit PairSockbuf(Sockbuf_IO* provider = &ber_sockbuf_io_tcp, void* providerArg = nullptr)
    {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, m_fds), 0);
        m_sb = ber_sockbuf_alloc();
        EXPECT_EQ(ber_sockbuf_add_io(m_sb, provider, LBER_SBIOD_LEVEL_PROVIDER, providerArg), 0);
        EXPECT_EQ(ber_sockbuf_ctrl(m_sb, LBER_SB_OPT_SET_FD, &m_fds[0]), 1);
        EXPECT_EQ(lx::pushRecvWait(m_sb, nullptr), 0);
    }
    ~PairSockbuf()
    {
        ber_sockbuf_free(m_sb);  // closes m_fds[0] through the provider
        closePeer();
    }
    PairSockbuf(const PairSockbuf&) = delete;
    PairSockbuf& operator=(const PairSockbuf&) = delete;

    Sockbuf* sb() const { return m_sb; }
    int fd() const { return m_fds[0]; }
    void closePeer()
    {
        if (m_fds[1] >= 0)
            ::close(m_fds[1]);
        m_fds[1] = -1;
    }
    void peerSend(const std::string& bytes) const
    {
        ASSERT_EQ(::send(m_fds[1], bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
    // One BER element through the socket buffer; its tag, or LBER_DEFAULT
    // with errno.
    ber_tag_t readElement() const
    {
        BerElement* ber = ber_alloc_t(LBER_USE_DER);
        ber_len_t length = 0;
        const ber_tag_t tag = ber_get_next(m_sb, &length, ber);
        const int saved = errno;
        ber_free(ber, 1);
        errno = saved;
        return tag;
    }

private:
    int m_fds[2] = {-1, -1};
    Sockbuf* m_sb = nullptr;
};

const std::string kElement("\x30\x03\x02\x01\x05", 5);

// A write to a peer that has gone fails with EPIPE; the process, with
// SIGPIPE at its default action, lives on.
TEST(LdapextRecvWait, WriteToAPeerThatWentIsAnErrorNotASignal)
{
    vexo::test::runInChild([] {
        ASSERT_NE(::signal(SIGPIPE, SIG_DFL), SIG_ERR);
        PairSockbuf pair;
        pair.closePeer();
        BerElement* ber = ber_alloc_t(LBER_USE_DER);
        ASSERT_NE(ber, nullptr);
        ASSERT_GE(ber_printf(ber, "{i}", 5), 0);
        errno = 0;
        EXPECT_EQ(ber_flush2(pair.sb(), ber, LBER_FLUSH_FREE_ALWAYS), -1);
        EXPECT_EQ(errno, EPIPE);
    });
}

TEST(LdapextRecvWait, NeverSetTimeoutFailsAtOnceOrReturnsWaitingData)
{
    PairSockbuf pair;
    struct timeval tv = {9, 9};
    EXPECT_EQ(ber_sockbuf_ctrl(pair.sb(), lx::SB_OPT_GET_TIMEOUT, &tv), 1);
    EXPECT_EQ(tv.tv_sec, 0);
    EXPECT_EQ(tv.tv_usec, 0);

    errno = 0;
    EXPECT_EQ(pair.readElement(), LBER_DEFAULT);
    EXPECT_EQ(errno, ETIME);
    // Back in blocking mode after the read.
    EXPECT_EQ(fcntl(pair.fd(), F_GETFL) & O_NONBLOCK, 0);

    pair.peerSend(kElement);
    EXPECT_EQ(pair.readElement(), 0x30u);
}

TEST(LdapextRecvWait, TimeoutOptionsAndAWaitThatExpires)
{
    PairSockbuf pair;
    EXPECT_EQ(ber_sockbuf_ctrl(pair.sb(), lx::SB_OPT_SET_TIMEOUT, nullptr), 1);
    struct timeval tv = {};
    EXPECT_EQ(ber_sockbuf_ctrl(pair.sb(), lx::SB_OPT_GET_TIMEOUT, &tv), 1);
    EXPECT_EQ(tv.tv_sec, 2147483647);
    EXPECT_EQ(tv.tv_usec, 0);
    EXPECT_EQ(ber_sockbuf_ctrl(pair.sb(), lx::SB_OPT_GET_TIMEOUT, nullptr), 1);

    // Half an element, then silence: the read for the rest fails after the
    // time-out.
    const struct timeval shortWait = {0, 200000};
    EXPECT_EQ(ber_sockbuf_ctrl(pair.sb(), lx::SB_OPT_SET_TIMEOUT, const_cast<struct timeval*>(&shortWait)), 1);
    pair.peerSend(kElement.substr(0, 3));
    const auto start = Clock::now();
    errno = 0;
    EXPECT_EQ(pair.readElement(), LBER_DEFAULT);
    EXPECT_EQ(errno, ETIME);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(190));
    EXPECT_LT(waited, std::chrono::seconds(5));
    // Options the layer does not know still reach the provider below it.
    EXPECT_EQ(ber_sockbuf_ctrl(pair.sb(), LBER_SB_OPT_DATA_READY, nullptr), 0);
}

// A provider that counts its reads and answers EAGAIN, as a socket does
// after a false readable signal.
struct EagainProvider {
    int reads = 0;
};

int eagainSetup(Sockbuf_IO_Desc* sbiod, void* arg)
{
    sbiod->sbiod_pvt = arg;
    return 0;
}
int eagainRemove(Sockbuf_IO_Desc*)
{
    return 0;
}
int eagainCtrl(Sockbuf_IO_Desc*, int, void*)
{
    return 0;
}
ber_slen_t eagainRead(Sockbuf_IO_Desc* sbiod, void*, ber_len_t)
{
    ++static_cast<EagainProvider*>(sbiod->sbiod_pvt)->reads;
    errno = EAGAIN;
    return -1;
}
ber_slen_t eagainWrite(Sockbuf_IO_Desc*, void*, ber_len_t len)
{
    return static_cast<ber_slen_t>(len);
}
int eagainClose(Sockbuf_IO_Desc* sbiod)
{
    (void)sbiod;
    return 0;
}
Sockbuf_IO eagainIO = {eagainSetup, eagainRemove, eagainCtrl, eagainRead, eagainWrite, eagainClose};

// Inside one of our calls the wait is what is left of the call's time-out;
// a deadline that has already passed is a wait of nothing, not a negative
// one (which poll refuses with EINVAL): the read ends as a time-out at once,
// and data already there is still read.
TEST(LdapextRecvWait, CallDeadlineAlreadyPassedIsATimeoutNotAnError)
{
    LDAP* ld = nullptr;
    ASSERT_EQ(ldap_initialize(&ld, "ldap://127.0.0.1:9"), LDAP_SUCCESS);
    lx::detail::updateRecord(ld, [](lx::detail::ExtRecord& record) {
        record.wait.active = true;
        record.wait.hasDeadline = true;
        record.wait.deadline = Clock::now() - std::chrono::milliseconds(1500);
    });
    int fds[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    Sockbuf* sb = ber_sockbuf_alloc();
    ASSERT_EQ(ber_sockbuf_add_io(sb, &ber_sockbuf_io_tcp, LBER_SBIOD_LEVEL_PROVIDER, nullptr), 0);
    ASSERT_EQ(ber_sockbuf_ctrl(sb, LBER_SB_OPT_SET_FD, &fds[0]), 1);
    ASSERT_EQ(lx::pushRecvWait(sb, ld), 0);
    auto readOne = [&] {
        BerElement* ber = ber_alloc_t(LBER_USE_DER);
        ber_len_t length = 0;
        const ber_tag_t tag = ber_get_next(sb, &length, ber);
        const int saved = errno;
        ber_free(ber, 1);
        errno = saved;
        return tag;
    };
    const auto start = Clock::now();
    errno = 0;
    EXPECT_EQ(readOne(), LBER_DEFAULT);
    EXPECT_EQ(errno, ETIME);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    ASSERT_EQ(::send(fds[1], kElement.data(), kElement.size(), 0), static_cast<ssize_t>(kElement.size()));
    EXPECT_EQ(readOne(), static_cast<ber_tag_t>(0x30));
    ber_sockbuf_free(sb);
    ::close(fds[1]);
    lx::detail::dropRecord(ld);
    ldap_unbind_ext(ld, nullptr, nullptr);
}

TEST(LdapextRecvWait, FalseReadableSignalIsRetriedThreeTimes)
{
    EagainProvider provider;
    PairSockbuf pair(&eagainIO, &provider);
    const struct timeval wait = {5, 0};
    ber_sockbuf_ctrl(pair.sb(), lx::SB_OPT_SET_TIMEOUT, const_cast<struct timeval*>(&wait));
    pair.peerSend("x");  // readable, but the provider never has data
    errno = 0;
    EXPECT_EQ(pair.readElement(), LBER_DEFAULT);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(provider.reads, 4);
}

TEST(LdapextRecvWait, CallersNonBlockingDescriptorIsReadOnceWithoutWait)
{
    EagainProvider provider;
    PairSockbuf pair(&eagainIO, &provider);
    const struct timeval wait = {5, 0};
    ber_sockbuf_ctrl(pair.sb(), lx::SB_OPT_SET_TIMEOUT, const_cast<struct timeval*>(&wait));
    const int flags = fcntl(pair.fd(), F_GETFL) | O_NONBLOCK;
    ASSERT_EQ(fcntl(pair.fd(), F_SETFL, flags), 0);
    const auto start = Clock::now();
    errno = 0;
    EXPECT_EQ(pair.readElement(), LBER_DEFAULT);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(provider.reads, 1);
    EXPECT_EQ(fcntl(pair.fd(), F_GETFL), flags);
}

TEST(LdapextRecvWait, FastFlattenHandsTheBufferOver)
{
    BerElement* ber = ber_alloc_t(LBER_USE_DER);
    ASSERT_NE(ber, nullptr);
    ASSERT_GE(ber_printf(ber, "{s}", "value"), 0);
    struct berval* bv = nullptr;
    ASSERT_EQ(lx::fast_ber_flatten(ber, &bv), 0);
    ber_free(ber, 1);
    ASSERT_NE(bv, nullptr);
    EXPECT_EQ(std::string(bv->bv_val, bv->bv_len), std::string("\x30\x07\x04\x05value", 9));
    ber_memfree(bv->bv_val);
    ber_memfree(bv);

    EXPECT_EQ(lx::fast_ber_flatten(nullptr, &bv), -1);
    BerElement* other = ber_alloc_t(LBER_USE_DER);
    EXPECT_EQ(lx::fast_ber_flatten(other, nullptr), -1);
    ber_free(other, 1);
}

// A TCP listener on 127.0.0.1 at a free port, which goes to port.
int listenOnLoopback(int& port)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof(address);
    getsockname(listener, reinterpret_cast<struct sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return listener;
}

// A TCP server on 127.0.0.1 that accepts one connection, reads the request
// and sends the first 4 bytes of a search result entry, then holds the
// connection until it is told to close or closeAfter passes.
class StallServer {
public:
    explicit StallServer(std::chrono::milliseconds closeAfter) : m_closeAfter(closeAfter)
    {
        m_listener = listenOnLoopback(m_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~StallServer()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_done = true;
        }
        m_wake.notify_all();
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    StallServer(const StallServer&) = delete;
    StallServer& operator=(const StallServer&) = delete;

    int port() const { return m_port; }

private:
    void serve()
    {
        const int conn = ::accept(m_listener, nullptr, nullptr);
        if (conn < 0)
            return;
        char request[512];
        const ssize_t n = ::recv(conn, request, sizeof(request), 0);
        if (n > 0) {
            const char partial[] = {0x30, 0x0c, 0x02, 0x01};
            ::send(conn, partial, sizeof(partial), MSG_NOSIGNAL);
        }
        std::unique_lock<std::mutex> guard(m_lock);
        m_wake.wait_for(guard, m_closeAfter, [this] { return m_done; });
        ::close(conn);
    }

    std::chrono::milliseconds m_closeAfter;
    int m_listener = -1;
    int m_port = 0;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_thread;
};

int sendSearch(LDAP* ld)
{
    int msgid = -1;
    struct timeval noLimit = {-1, 0};
    EXPECT_EQ(ldap_search_ext(ld, "", LDAP_SCOPE_BASE, "(objectClass=*)", nullptr, 0, nullptr, nullptr, &noLimit, 0,
                              &msgid),
              LDAP_SUCCESS);
    return msgid;
}

TEST(LdapextRecvWait, StalledResponseEndsResultWithServerDown)
{
    StallServer server(std::chrono::seconds(30));
    LDAP* ld = lx::init("127.0.0.1", server.port());
    ASSERT_NE(ld, nullptr);
    const int msgid = sendSearch(ld);
    struct timeval limit = {0, 300000};
    LDAPMessage* message = nullptr;
    const auto start = Clock::now();
    EXPECT_EQ(lx::result(ld, msgid, LDAP_MSG_ALL, &limit, &message), -1);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(290));
    EXPECT_LT(waited, std::chrono::seconds(20));
    EXPECT_EQ(message, nullptr);
    int error = 0;
    ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &error);
    EXPECT_EQ(error, LDAP_SERVER_DOWN);
    lx::unbind(ld);
}

TEST(LdapextRecvWait, NoLimitWaitsUntilTheServerCloses)
{
    StallServer server(std::chrono::milliseconds(600));
    LDAP* ld = lx::init("127.0.0.1", server.port());
    ASSERT_NE(ld, nullptr);
    // A network time-out does not bound a call without limit.
    const struct timeval network = {0, 100000};
    ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &network);
    const int msgid = sendSearch(ld);
    struct timeval noLimit = {-1, 0};
    LDAPMessage* message = nullptr;
    const auto start = Clock::now();
    EXPECT_EQ(lx::result(ld, msgid, LDAP_MSG_ALL, &noLimit, &message), -1);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(550));
    int error = 0;
    ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &error);
    EXPECT_EQ(error, LDAP_SERVER_DOWN);
    lx::unbind(ld);
}

TEST(LdapextRecvWait, StalledFetchThrowsServerDown)
{
    StallServer server(std::chrono::seconds(30));
    LDAPBinding binding;
    binding.connectToServer("127.0.0.1:" + std::to_string(server.port()));
    binding.setTimeout(0, 300000);
    const char* attrs[] = {"cn", nullptr};
    const auto start = Clock::now();
    try {
        binding.fetch("dc=example,dc=test", attrs, "(objectClass=*)", false);
        ADD_FAILURE() << "no exception";
    } catch (const LDAPException& e) {
        EXPECT_EQ(e.rc(), LDAP_SERVER_DOWN) << e.what();
    }
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
}

}  // namespace

// A server that reads one request and then closes the connection, so that
// the client's next write meets a peer that has gone: over TCP the host
// answers it with a reset, over a Unix socket it fails at once (EPIPE).
class ClosingServer {
public:
    explicit ClosingServer(int listener) : m_listener(listener)
    {
        m_thread = std::thread([this] {
            struct pollfd ready = {m_listener, POLLIN, 0};
            if (::poll(&ready, 1, 10000) != 1)
                return;
            const int conn = ::accept(m_listener, nullptr, nullptr);
            if (conn < 0)
                return;
            char request[512];
            (void)::recv(conn, request, sizeof(request), 0);
            ::close(conn);
        });
    }
    ~ClosingServer()
    {
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }
    ClosingServer(const ClosingServer&) = delete;
    ClosingServer& operator=(const ClosingServer&) = delete;

    // Returns once the server has closed its end.
    void waitClosed() { m_thread.join(); }

private:
    int m_listener = -1;
    std::thread m_thread;
};

// A listening Unix socket at path, and its "ldapi" URL.
int listenOnUnixSocket(const std::string& path, std::string& url)
{
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::bind(listener, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    url = "ldapi://";
    for (const char c : path)
        url += c == '/' ? std::string("%2F") : std::string(1, c);
    return listener;
}

// The library's writes to a connection whose server has gone (a request,
// and the unbind it writes while it lets the connection go), on a handle
// with our connection callback, over TCP and over an "ldapi" Unix socket:
// the process, with SIGPIPE at its default action, lives on.
TEST(LdapextRecvWait, WritesToAConnectionWhoseServerWentRaiseNoSignal)
{
    const vexo::test::ScratchDir dir("ldapi");
    for (const bool overUnixSocket : {false, true}) {
        SCOPED_TRACE(overUnixSocket ? "ldapi" : "ldap on loopback");
        vexo::test::runInChild([&] {
            ASSERT_NE(::signal(SIGPIPE, SIG_DFL), SIG_ERR);
            LDAP* ld = nullptr;
            int listener = -1;
            if (overUnixSocket) {
                std::string url;
                listener = listenOnUnixSocket(dir.path() + "/ldapi", url);
                ASSERT_EQ(ldap_initialize(&ld, url.c_str()), LDAP_SUCCESS);
                ASSERT_EQ(lx::installRecvWait(ld), LDAP_OPT_SUCCESS);
            } else {
                int port = 0;
                listener = listenOnLoopback(port);
                ld = lx::init("127.0.0.1", port);
            }
            ClosingServer server(listener);
            ASSERT_NE(ld, nullptr);
            sendSearch(ld);
            server.waitClosed();
            int msgid = -1;
            struct timeval noLimit = {-1, 0};
            const int rc = ldap_search_ext(ld, "", LDAP_SCOPE_BASE, "(objectClass=*)", nullptr, 0, nullptr, nullptr,
                                           &noLimit, 0, &msgid);
            EXPECT_TRUE(rc == LDAP_SUCCESS || rc == LDAP_SERVER_DOWN) << ldap_err2string(rc);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            lx::unbind(ld);
        });
    }
}
