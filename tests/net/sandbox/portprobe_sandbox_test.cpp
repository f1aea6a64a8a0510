// The controller service probe against reply servers that stand in for a
// domain controller's ports on one private loopback address; nft rules drop
// the ports a test wants blocked.
#include "discovery/netstate.h"
#include "discovery/portprobe.h"

#include "agent/adagent.h"
#include "adobject/adobject.h"

#include "tests/support/nftdrop.h"
#include "tests/support/replyserver.h"
#include "tests/support/sandbox.h"
#include "tests/runtime/record_capture.h"
#include "runtime/properties.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace {

using vexo::test::RecordCapture;
using vexo::test::ReplyServer;

// Every TCP port of a controller, answering connects; 445 also sends one
// byte, which the SMB negotiate takes as a reply. UDP 88 and 123 on request.
class ListeningController {
public:
    // No start call follows construction, so the ports are expected to listen once the object
    // exists. A test that wants refused connections creates no ListeningController at all.
    explicit ListeningController(const std::string& ip) : m_ip(ip)
    {
        // Port 445 is left out of this loop because its scenario carries a banner. The map holds
        // exactly these four ports plus 445, and tcpHits looks them up with at(), which throws for
        // any other number.
        for (int port : {389, 3268, 88, 464})
            m_tcp[port] = std::make_unique<ReplyServer>(R"({"transport": "tcp", "mode": "hang"})", ip, port, "tcp");
        m_tcp[445] = std::make_unique<ReplyServer>(
            R"({"transport": "tcp", "mode": "hang", "banner_hex": "00"})", ip, 445, "tcp");
    }
    // Optional second step after construction. Until it runs m_kdcUdp is null and UDP 88 has no
    // server; a second call replaces the first server and its log.
    void kdcOverUdp(const std::string& scenario)
    {
        m_kdcUdp = std::make_unique<ReplyServer>(scenario, m_ip, 88, "udp");
    }
    // Nothing here counts time requests: the tests judge NTP by the blocked bit and the log
    // records instead.
    void ntp(const std::string& scenario) { m_ntp = std::make_unique<ReplyServer>(scenario, m_ip, 123, "udp"); }

    // Connections the port saw. The reply server logs a connection only when
    // it has ended, and lags behind on a busy machine: wait (up to ten
    // seconds) for the count the test expects, then a little longer for any
    // connection beyond it.
    std::size_t tcpHits(int port, std::size_t expected) const { return settled(*m_tcp.at(port), expected, true); }
    // Datagrams that reached UDP 88, waited for the same way: a silent
    // server's log is the only sign of a request.
    std::size_t udpKdcHits(std::size_t expected) const
    {
        // Without a UDP server there is no log to read, so the answer is zero at once, whatever
        // was expected.
        return m_kdcUdp ? settled(*m_kdcUdp, expected, false) : 0;
    }
    // Call this only after kdcOverUdp, since it dereferences the pointer without a check.
    const ReplyServer& kdcUdp() const { return *m_kdcUdp; }
    const std::string& ip() const { return m_ip; }

private:
    // TCP: the ended connections (empty entries); UDP: every datagram.
    static std::size_t hits(const ReplyServer& server, bool tcp)
    {
        std::size_t n = 0;
        // The condition groups as (!tcp || empty) ? 1 : 0. A log with one empty entry and one of
        // two bytes therefore counts 1 for TCP and 2 for UDP.
        for (const auto& request : server.requests())
            n += !tcp || request.bytes.empty() ? 1 : 0;
        return n;
    }
    static std::size_t settled(const ReplyServer& server, std::size_t expected, bool tcp)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // With an expected count of zero the loop ends before its first sleep, so a check that
        // nothing arrived rests on the 200 ms pause below. On a timeout no error is raised: the
        // short count goes back and the caller's comparison fails.
        while (hits(server, tcp) < expected && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Counted afresh after the pause, so a surplus connection makes the result larger than
        // expected instead of being cut off at it.
        return hits(server, tcp);
    }

    std::string m_ip;
    std::map<int, std::unique_ptr<ReplyServer>> m_tcp;
    std::unique_ptr<ReplyServer> m_kdcUdp;
    std::unique_ptr<ReplyServer> m_ntp;
};

// The name and domain set here reappear in the log lines the tests match, so changing them breaks
// those matches. The flags choose which services ProbePorts asks about.
vexo::DCInfoPtr controllerRecord(uint32_t flags)
{
    auto dc = std::make_shared<vexo::DCInfo>();
    dc->up = true;
    dc->name = "dc1.example.test";
    dc->domain = "example.test";
    dc->flags = flags;
    return dc;
}

// FLAG_TIMESERV is absent, so a test using this set needs no time server to end with zero blocked
// services; the NTP tests add the flag themselves.
constexpr uint32_t kGcLdapKdc = vexo::DCInfo::FLAG_GC | vexo::DCInfo::FLAG_LDAP | vexo::DCInfo::FLAG_KDC;

// Runs the body in a sandbox child with a private network. Properties, agent state and nft rules
// set up inside the body stay there and cannot reach the next test.
void inSandboxWithAddress(const std::function<void(const std::string& ip)>& body)
{
    vexo::test::Sandbox sb;
    sb.privateNetwork();
    sb.run([&] {
        // A dropped port never refuses, so a connect to it ends by timeout; the small value keeps
        // the blocked-port test short. It is set before the body so that every probe in it sees
        // the value.
        vexo::Props().put("agentrix.tcp.connect.timeout", "1");
        body(vexo::test::randomLoopbackAddress());
    });
}

TEST(ProbePorts, EverythingAnswersByDefaultOverTcp)
{
    inSandboxWithAddress([](const std::string& ip) {
        ListeningController dc(ip);
        dc.kdcOverUdp(R"({"transport": "udp", "reply_hex": "00"})");
        auto record = controllerRecord(kGcLdapKdc);
        // All eight low bits start set. If ProbePorts merely added bits to the old value, the
        // result would still be 0xFF and not the 0 expected below.
        record->blockedServices = 0xFF;  // replaced as a whole
        RecordCapture capture("network.state", vexo::Logger::TRACE);
        vexo::NetworkState::ProbePorts(record, ip);
        EXPECT_EQ(record->blockedServices, 0u);
        // The UDP server would have answered, so an empty log means that UDP was not asked, not
        // that it failed.
        EXPECT_EQ(dc.udpKdcHits(0), 0u);  // krb5.forcetcp defaults to true
        EXPECT_EQ(dc.tcpHits(88, 1), 1u);
        EXPECT_EQ(dc.tcpHits(389, 1), 1u);
        EXPECT_EQ(dc.tcpHits(3268, 1), 1u);
        EXPECT_EQ(dc.tcpHits(464, 1), 1u);
        EXPECT_EQ(dc.tcpHits(445, 2), 2u);  // port check, then the negotiate
        EXPECT_EQ(RecordCapture::count("skipping KDC UDP probe - configured for TCP only"), 1u);
        EXPECT_EQ(RecordCapture::count("ProbePorts complete for dc1.example.test. Elapsed time "), 1u);
        // With no bit set the summary line is left out altogether, not logged with an empty list.
        EXPECT_EQ(RecordCapture::count("appear to be blocked"), 0u);
    });
}

// Port 464 has a listening server behind the nft rule, so this covers a port that stays silent,
// while NothingListensBlocksEveryTcpService covers ports that refuse.
TEST(ProbePorts, DroppedKpasswdIsBlockedAndReported)
{
    inSandboxWithAddress([](const std::string& ip) {
        ListeningController dc(ip);
        vexo::test::NftDrop drop;
        // The rule must be in place before ProbePorts runs. It names the address and one port, so
        // the other four services still answer and 0x08 is the sole bit.
        drop.dropInput(ip, 464);
        auto record = controllerRecord(kGcLdapKdc);
        RecordCapture capture("network.state");
        vexo::NetworkState::ProbePorts(record, ip);
        EXPECT_EQ(record->blockedServices, 0x08u);
        const auto info = RecordCapture::matching("The following services appear to be blocked for DC dc1.example.test:");
        ASSERT_EQ(info.size(), 1u);
        // The service list starts after the colon that follows the controller's name, so ending in
        // this text means that KPasswd is the sole entry.
        EXPECT_THAT(info[0], testing::EndsWith(":  KPasswd"));
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test for the record's level.
        EXPECT_EQ(info[0].rfind("INFO", 0), 0u);
    });
}

TEST(ProbePorts, NothingListensBlocksEveryTcpService)
{
    inSandboxWithAddress([](const std::string& ip) {
        auto record = controllerRecord(kGcLdapKdc);
        vexo::NetworkState::ProbePorts(record, ip);
        // 0x1F is 0x01 + 0x02 + 0x04 + 0x08 + 0x10, one bit for each service in the order named
        // here. The time server's 0x20 stays clear because the record lacks FLAG_TIMESERV.
        EXPECT_EQ(record->blockedServices, 0x1Fu);  // LDAP GC KDC KPASSWD SMB
        // Without the GC flag port 3268 is not asked about.
        auto noGc = controllerRecord(vexo::DCInfo::FLAG_LDAP | vexo::DCInfo::FLAG_KDC);
        vexo::NetworkState::ProbePorts(noGc, ip);
        // 0x1F less the GC bit 0x02 is 0x1D: a service that is not asked about counts as not
        // blocked, even though nothing listens on its port.
        EXPECT_EQ(noGc->blockedServices, 0x1Du);
    });
}

TEST(ProbePorts, UdpKdcAnswerSkipsTheTcpKdcCheck)
{
    inSandboxWithAddress([](const std::string& ip) {
        // UDP is tried only once this is turned off, so it has to be set before the probe.
        vexo::Props().put("krb5.forcetcp", "false");
        ListeningController dc(ip);
        // A single zero byte is no valid Kerberos message, yet it is enough: the probe takes a
        // reply as proof that the KDC is reachable.
        dc.kdcOverUdp(R"({"transport": "udp", "reply_hex": "00"})");
        auto record = controllerRecord(kGcLdapKdc);
        vexo::NetworkState::ProbePorts(record, ip);
        EXPECT_EQ(record->blockedServices, 0u);
        // The TCP server on 88 is up and would have logged a connection, so zero shows that the
        // UDP answer settled the KDC question alone.
        EXPECT_EQ(dc.tcpHits(88, 0), 0u);
        const auto datagrams = dc.kdcUdp().requests();
        ASSERT_EQ(datagrams.size(), 1u);
        // The comparison needs probeAsReq to build the same bytes at each call; a nonce or a time
        // stamp that varied would break it.
        EXPECT_EQ(datagrams[0].bytes, vexo::probeAsReq());
    });
}

// The limit overrules krb5.forcetcp: UDP is allowed by the first property, but with a limit of 1
// the KDC is asked over TCP alone, although a UDP server stands ready to answer.
TEST(ProbePorts, UdpPreferenceLimitBelowTwoKeepsKerberosOnTcp)
{
    inSandboxWithAddress([](const std::string& ip) {
        vexo::Props().put("krb5.forcetcp", "false");
        vexo::Props().put("krb5.udp.preference.limit", "1");
        ListeningController dc(ip);
        dc.kdcOverUdp(R"({"transport": "udp", "reply_hex": "00"})");
        auto record = controllerRecord(kGcLdapKdc);
        vexo::NetworkState::ProbePorts(record, ip);
        EXPECT_EQ(dc.udpKdcHits(0), 0u);
        EXPECT_EQ(dc.tcpHits(88, 1), 1u);
    });
}

TEST(TryKerbUdp, SilentKdcGetsOneRequestPerSweepNumber)
{
    inSandboxWithAddress([](const std::string& ip) {
        // The zero is refused with a log line and sends nothing. That leaves 0.2 and 0.3, hence
        // two datagrams for three configured values.
        vexo::Props().setProperty("dc.deep.sweep.pattern", {"0", "0.2", "0.3"}, false);
        ListeningController dc(ip);
        dc.kdcOverUdp(R"({"transport": "udp", "mode": "silent"})");
        RecordCapture capture("network.state");
        // TryKerbUdp is called directly, so the default of krb5.forcetcp, which keeps ProbePorts
        // off UDP, does not stop it here.
        EXPECT_FALSE(vexo::TryKerbUdp(*controllerRecord(kGcLdapKdc), ip));
        EXPECT_EQ(RecordCapture::count("Invalid sweep timer value 0"), 1u);
        EXPECT_EQ(dc.udpKdcHits(2), 2u);
    });
}

TEST(ProbePorts, KpasswdSkippedWhenPasswordChangesAreOff)
{
    inSandboxWithAddress([](const std::string& ip) {
        vexo::Props().put("pam.allow.password.change", "false");
        ListeningController dc(ip);
        auto record = controllerRecord(kGcLdapKdc);
        RecordCapture capture("network.state");
        vexo::NetworkState::ProbePorts(record, ip);
        EXPECT_EQ(record->blockedServices, 0u);
        // The server on 464 listens, so the clear bit above would also follow from a successful
        // check; this count is what shows that the port was skipped.
        EXPECT_EQ(dc.tcpHits(464, 0), 0u);
        // The text must equal the logged line letter for letter, doubled word included.
        EXPECT_EQ(RecordCapture::count("Skipping probing the the KPasswd Port for the domain: example.test"), 1u);
    });
}

// The reply is "14" and 94 zeros, 96 hex digits or 48 bytes, the size of a plain NTP packet. The
// copy moves eight bytes from offset 40, the transmit time in NTP's layout, to offset 24, the
// originate time, so the reply matches its request and is turned down for its other content.
TEST(ProbePorts, TimeServerWithoutWorkingNtpIsBlockedAfterThreeTries)
{
    inSandboxWithAddress([](const std::string& ip) {
        ListeningController dc(ip);
        // Five replies of version 2 to each request: every exchange fails fast.
        dc.ntp(R"({"transport": "udp", "reply_hex": "14)" + std::string(94, '0') +
               R"(", "copy": [{"from": 40, "length": 8, "to": 24}], "replies": [{"count": 5}]})");
        auto record = controllerRecord(kGcLdapKdc | vexo::DCInfo::FLAG_TIMESERV);
        RecordCapture capture("network.state");
        vexo::NetworkState::ProbePorts(record, ip);
        // The TCP services still answer, so 0x20 stands alone.
        EXPECT_EQ(record->blockedServices, 0x20u);
        // The prefix is shared by the lines of all three tries, including the final one that gives
        // up, which the next check matches in full.
        EXPECT_EQ(RecordCapture::count("TryNTP attempt "), 3u);
        EXPECT_EQ(RecordCapture::count("TryNTP attempt 3: tried several times, always got bad data"), 1u);
        EXPECT_THAT(RecordCapture::matching("appear to be blocked")[0], testing::EndsWith(":  NTP"));
    });
}

TEST(ProbePorts, TimeServerAnswering)
{
    inSandboxWithAddress([](const std::string& ip) {
        ListeningController dc(ip);
        // A scenario can be given by name as well as by JSON text. This one yields a good
        // exchange, so the time server flag leaves 0x20 clear.
        dc.ntp("sntp-good");
        auto record = controllerRecord(kGcLdapKdc | vexo::DCInfo::FLAG_TIMESERV);
        vexo::NetworkState::ProbePorts(record, ip);
        EXPECT_EQ(record->blockedServices, 0u);
    });
}

TEST(ProbePorts, SntpDisabledSkipsTheTimeServer)
{
    inSandboxWithAddress([](const std::string& ip) {
        vexo::Props().put("agentrix.sntp.enabled", "false");
        // No NTP server is started, so an actual probe would have set 0x20; the zero below shows
        // that the step was skipped.
        ListeningController dc(ip);
        auto record = controllerRecord(kGcLdapKdc | vexo::DCInfo::FLAG_TIMESERV);
        RecordCapture capture("network.state");
        vexo::NetworkState::ProbePorts(record, ip);
        EXPECT_EQ(record->blockedServices, 0u);
        EXPECT_EQ(RecordCapture::count(
                      "Time sync with domain is disabled, skip probing NTP port on server dc1.example.test."),
                  1u);
    });
}

// A started agent that knows an MIT realm and a domain trusted outbound only.
void startAgent()
{
    ADAgent* agent = ADAgent::instance(true, false);
    // A fatal assertion leaves this helper only; the calling test carries on.
    ASSERT_NE(agent, nullptr);
    agent->domain = "EXAMPLE.TEST";
    agent->started = true;
    // Appends one domain to the agent's list. The direction is stored as decimal text, like a
    // directory attribute: 2 is outbound and 3 is both ways.
    const auto add = [&](const std::string& cn, const std::string& sid, int direction) {
        vexo::ADObject entry;
        entry["cn"] = cn;
        entry.setSID(sid);
        entry["trustDirection"] = std::to_string(direction);
        agent->domainInfo->push_back(entry);
    };
    add("EXAMPLE.TEST", "S-1-5-21-1-2-3", 3);
    add("PARTNER.TEST", "S-1-5-21-4-5-6", 2);
    // Both this entry and PARTNER.TEST have direction 2. The special SID, not the name, is what
    // marks a realm as MIT.
    add("MITREALM.TEST", MIT_REALM_PLACEHOLDER_SID, 2);
}

TEST(ProbePorts, MitRealmGetsNoLdapOrSmbPortCheckButTheNegotiate)
{
    inSandboxWithAddress([](const std::string& ip) {
        startAgent();
        ListeningController dc(ip);
        auto record = controllerRecord(vexo::DCInfo::FLAG_KDC);
        record->domain = "mitrealm.test";
        vexo::NetworkState::ProbePorts(record, ip);
        EXPECT_EQ(record->blockedServices, 0u);
        EXPECT_EQ(dc.tcpHits(389, 0), 0u);
        // Other domains show two connections on 445, the port check and then the negotiate. One
        // connection means that the port check was dropped.
        EXPECT_EQ(dc.tcpHits(445, 1), 1u);  // the negotiate alone
    });
    // The second sandbox is a new child without the first one's agent or servers, so the agent has
    // to be set up again.
    inSandboxWithAddress([](const std::string& ip) {
        startAgent();
        auto record = controllerRecord(vexo::DCInfo::FLAG_KDC);
        record->domain = "mitrealm.test";
        vexo::NetworkState::ProbePorts(record, ip);  // nothing listens
        // The sum is 0x1C. The SMB bit 0x10 comes from the failed negotiate alone, and the LDAP
        // bit 0x01 stays clear although nothing listens on 389.
        EXPECT_EQ(record->blockedServices, 0x04u | 0x08u | 0x10u);
    });
}

TEST(ProbePorts, OutboundOnlyTrustGetsNoLdapPortCheck)
{
    inSandboxWithAddress([](const std::string& ip) {
        startAgent();
        ListeningController dc(ip);
        auto record = controllerRecord(kGcLdapKdc);
        // The agent lists PARTNER.TEST in capitals, so this record is recognised only if domain
        // names compare without regard to case.
        record->domain = "partner.test";
        vexo::NetworkState::ProbePorts(record, ip);
        EXPECT_EQ(record->blockedServices, 0u);
        // The record carries FLAG_LDAP and the server listens, so the trust direction is what
        // suppresses the check. The GC and SMB checks below are unaffected.
        EXPECT_EQ(dc.tcpHits(389, 0), 0u);
        EXPECT_EQ(dc.tcpHits(3268, 1), 1u);
        EXPECT_EQ(dc.tcpHits(445, 2), 2u);
    });
}

}  // namespace
