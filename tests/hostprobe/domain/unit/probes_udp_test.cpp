// The UDP probes of the port scan on loopback: the Kerberos AS-REQ and the
// kpasswd request, with a reply, with silence and against a closed port;
// the connectionless LDAP probe against a closed port.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "discovery/portprobe.h"
#include "hostprobe/check_options.h"
#include "hostprobe/dc_probes.h"
#include "hostprobe/dns_server_checks.h"
#include "krb5/kerb_wrap.h"
#include "runtime/properties.h"
#include "runtime/unique_fd.h"
#include "tests/hostprobe/net/net_fixture.h"

namespace vexo::test {
namespace {

// A UDP socket on a free loopback port that records the first datagram and,
// on request, answers it with `reply`.
class LoopbackUdpPeer {
public:
    LoopbackUdpPeer() : m_socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        m_address.sin_family = AF_INET;
        m_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof m_address;
        if (m_socket.get() < 0 ||
            ::bind(m_socket.get(), reinterpret_cast<sockaddr*>(&m_address), sizeof m_address) != 0 ||
            ::getsockname(m_socket.get(), reinterpret_cast<sockaddr*>(&m_address), &length) != 0) {
            ADD_FAILURE() << "cannot bind a loopback UDP port";
        }
    }
    ~LoopbackUdpPeer() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    LoopbackUdpPeer(const LoopbackUdpPeer&) = delete;
    LoopbackUdpPeer& operator=(const LoopbackUdpPeer&) = delete;

    // Answers the first datagram within ten seconds with `reply`.
    void answerWith(std::vector<uint8_t> reply) {
        m_thread = std::thread([this, reply] {
            if (receive(10000)) {
                ::sendto(m_socket.get(), reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&m_from),
                         sizeof m_from);
            }
        });
    }
    // The first datagram, waiting at most `milliseconds` (after answerWith:
    // what the thread received).
    std::vector<uint8_t> received(int milliseconds) {
        if (m_thread.joinable()) {
            m_thread.join();
        } else {
            receive(milliseconds);
        }
        return m_bytes;
    }

    const sockaddr_in& address() const { return m_address; }

private:
    bool receive(int milliseconds) {
        pollfd entry {m_socket.get(), POLLIN, 0};
        if (::poll(&entry, 1, milliseconds) != 1) {
            return false;
        }
        uint8_t buffer[2048];
        socklen_t length = sizeof m_from;
        ssize_t n = ::recvfrom(m_socket.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&m_from),
                               &length);
        if (n < 0) {
            return false;
        }
        m_bytes.assign(buffer, buffer + n);
        return true;
    }

    UniqueFd m_socket;
    sockaddr_in m_address {};
    sockaddr_in m_from {};
    std::vector<uint8_t> m_bytes;
    std::thread m_thread;
};

// The address of a loopback UDP port that was just closed: datagrams to it
// are refused.
sockaddr_in closedPort() {
    LoopbackUdpPeer peer;
    return peer.address();
}

class UdpProbesTest : public NetCheckTest {
protected:
    void SetUp() override {
        NetCheckTest::SetUp();
        options().kerberosContext = std::make_unique<KerberosContext>(KerberosContext::BadConfig::EmptyProfile);
    }
};

const std::vector<uint8_t> KPASSWD_REQUEST{0x00, 0x08, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};

TEST_F(UdpProbesTest, KerberosSendsAnAsReqForTheDummyPrincipalAndAnyReplyAnswers) {
    LoopbackUdpPeer kdc;
    // A KRB-ERROR would do as well as anything else: one byte is enough.
    kdc.answerWith({0x7e});
    EXPECT_EQ(probeKerberos(kdc.address()), PROBE_ANSWERED);
    std::vector<uint8_t> request = kdc.received(0);
    EXPECT_EQ(request, encodeProbeAsReq(10, "KERBEROS.PORT", 1, {"probe"}));
    ASSERT_GT(request.size(), 13u);
    EXPECT_EQ(request[13], 10);  // msg-type AS-REQ
}

TEST_F(UdpProbesTest, KerberosToAClosedPortIsRefused) {
    EXPECT_EQ(probeKerberos(closedPort()), PROBE_FAILED);
}

TEST_F(UdpProbesTest, KerberosWithoutAContextSendsNothing) {
    options().kerberosContext.reset();
    LoopbackUdpPeer kdc;
    EXPECT_EQ(probeKerberos(kdc.address()), PROBE_FAILED);
    EXPECT_TRUE(kdc.received(200).empty());
}

TEST_F(UdpProbesTest, KpasswdSendsARealRequestAndAnyReplyAnswers) {
    LoopbackUdpPeer kpasswd;
    kpasswd.answerWith(std::vector<uint8_t>(148, 0x5a));
    EXPECT_EQ(probeKpasswd(kpasswd.address()), PROBE_ANSWERED);
    EXPECT_EQ(kpasswd.received(0), KPASSWD_REQUEST);
}

TEST_F(UdpProbesTest, KpasswdToAClosedPortIsRefused) {
    EXPECT_EQ(probeKpasswd(closedPort()), PROBE_FAILED);
}

// The costliest case: the whole five-second wait.
TEST_F(UdpProbesTest, KpasswdSilenceIsATimeOut) {
    LoopbackUdpPeer silent;
    EXPECT_EQ(probeKpasswd(silent.address()), PROBE_TIMEOUT);
    EXPECT_EQ(silent.received(0), KPASSWD_REQUEST);
}

TEST_F(UdpProbesTest, ConnectionlessLdapFailureIsATimeOutWithItsLogLine) {
    Props().put("agentrix.ldap.timeout", "30");
    LogCapture log;
    EXPECT_EQ(ldapUdpPing("127.0.0.1"), PROBE_TIMEOUT);
    ASSERT_EQ(log.lines().size(), 1u) << log.text();
    EXPECT_EQ(log.lines()[0].rfind("error in udp ldap test ", 0), 0u) << log.text();
    // The wait it set stays for every later binding of the run.
    EXPECT_EQ(Props().getValue("agentrix.ldap.timeout"), "5");
}

}  // namespace
}  // namespace vexo::test
