// A fake domain controller on one loopback address, for sandbox tests with a
// private network: the lab's reply servers answer the LDAP ping (UDP 389,
// the request's message ID copied, a chosen delay, a NetLogon answer with
// the test's domain, flags and sites), accept TCP 389, 88, 464 and, when the
// flags claim a global catalog, 3268; TCP 445 sends a one-byte banner (an
// SMB probe takes that as an answer); UDP 123 answers SNTP when the flags
// claim a time server, optionally with the clock ahead. Every server keeps a
// request log: datagrams as they arrive, TCP connections when they end.
//
//   vexo::test::FakeControllerSetup setup;
//   setup.name = "dc1.example.test";
//   setup.domain = "example.test";
//   setup.delay = 0.05;
//   vexo::test::FakeController dc(setup);
//   sandbox /etc/hosts gets dc.hostsLine(), or: dc.addTo(dnsmasq);
//   ... NetworkState::getDCsForDomain("example.test", ...) ...
//   EXPECT_EQ(dc.pingCount(), 1u);
#pragma once

#include "tests/net/cldap_blobs.h"
#include "tests/support/dnsmasq.h"
#include "tests/support/replyserver.h"

#include <cctype>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vexo::test {

struct FakeControllerSetup {
    std::string name = "dc1.example.test";  // its host name, also in the ping answer
    std::string domain = "example.test";    // DNS domain in the ping answer
    std::string forest;                     // "" = the domain
    std::string nbDomain;                   // "" = the domain's first label, upper-cased
    // PDC, GC, LDAP, DS, KDC, time server, closest, writable.
    uint32_t flags = 0x1FD;
    std::string dcSite = "Default-First-Site-Name";
    std::string clientSite = "Default-First-Site-Name";
    double delay = 0.0;        // seconds before the ping answer
    bool silent = false;       // the ping gets no answer at all (a dead controller)
    double sntpOffset = 0.0;   // seconds the SNTP answer's clock is ahead
    std::string address;       // "" = a random 127.x.y.z
};

// Scenario texts, usable alone with a ReplyServer.
namespace fakedc {

constexpr uint32_t kFlagGc = 0x4;
constexpr uint32_t kFlagTimeServer = 0x40;

// The fast sweep's first pass widened from its 0.1 s so that a busy
// machine's reply servers still answer within it (a setting line).
constexpr const char* kWideFastSweep = "dc.fast.sweep.pattern: 0.5, 1.0, 2.0\n";

// The LDAP ping answer: search entry "netlogon" with `blob`, then the
// search-done message, each in its own datagram and carrying the request's
// message ID (the one byte of a short ID, which the request holds at offset
// 4). Two answers make the server answer from a thread of its own, so a
// delayed answer never holds back the logging of later requests.
inline std::string pingScenario(const std::string& blob, double delay, bool silent)
{
    // The ID sits after the sequence header (2 bytes, or more with a long
    // length) and the INTEGER header (2 bytes).
    auto answer = [](const std::string& message, long delayMs) {
        const auto len = static_cast<unsigned char>(message[1]);
        const std::size_t idAt = 2 + ((len & 0x80) != 0 ? (len & 0x7f) : 0) + 2;
        return "{\"reply_hex\": \"" + cldap::hex(message) + "\", \"copy\": [{\"from\": 4, \"length\": 1, \"to\": " +
               std::to_string(idAt) + "}], \"delay_ms\": " + std::to_string(delayMs) + "}";
    };
    const long delayMs = static_cast<long>(delay * 1000.0 + 0.5);
    return std::string("{\"transport\": \"udp\", \"port\": 389, \"mode\": \"") + (silent ? "silent" : "reply") +
           "\", \"replies\": [" + answer(cldap::searchEntry(1, "netlogon", {blob}), delayMs) + ", " +
           answer(cldap::searchDone(1), 0) + "]}";
}

// A server SNTP answer (LI 0, VN 4, mode 4, stratum 2), the request's
// transmit time as originate, receive and transmit times now + offset.
inline std::string sntpScenario(double offset)
{
    std::string hex = "240206ec00000000000000004c41422e";
    hex.resize(96, '0');
    const std::string at = std::to_string(offset);
    return "{\"transport\": \"udp\", \"port\": 123, \"reply_hex\": \"" + hex +
           "\", \"copy\": [{\"from\": 40, \"length\": 8, \"to\": 24}], \"now\": [{\"at\": 16, \"offset\": " + at +
           "}, {\"at\": 32, \"offset\": " + at + "}, {\"at\": 40, \"offset\": " + at + "}]}";
}

// Accepts on `port` and keeps the connection; `banner` (hex) is sent first.
inline std::string tcpScenario(int port, const std::string& banner = "")
{
    std::string json = "{\"transport\": \"tcp\", \"port\": " + std::to_string(port) + ", \"mode\": \"hang\"";
    if (!banner.empty())
        json += ", \"banner_hex\": \"" + banner + "\"";
    return json + "}";
}

inline std::string firstLabelUpper(const std::string& name)
{
    std::string label = name.substr(0, name.find('.'));
    for (char& c : label)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return label;
}

}  // namespace fakedc

class FakeController {
public:
    explicit FakeController(FakeControllerSetup setup) : m_setup(std::move(setup))
    {
        if (m_setup.address.empty())
            m_setup.address = randomLoopbackAddress();
        if (m_setup.forest.empty())
            m_setup.forest = m_setup.domain;
        if (m_setup.nbDomain.empty())
            m_setup.nbDomain = fakedc::firstLabelUpper(m_setup.domain);
        cldap::SamLogonEx blob;
        blob.flags = m_setup.flags;
        blob.forest = m_setup.forest;
        blob.domain = m_setup.domain;
        blob.hostName = m_setup.name;
        blob.nbDomain = m_setup.nbDomain;
        blob.nbHostName = fakedc::firstLabelUpper(m_setup.name);
        blob.dcSite = m_setup.dcSite;
        blob.clientSite = m_setup.clientSite;
        add(389, "udp", fakedc::pingScenario(blob.bytes(), m_setup.delay, m_setup.silent));
        for (int port : {389, 88, 464})
            add(port, "tcp", fakedc::tcpScenario(port));
        if ((m_setup.flags & fakedc::kFlagGc) != 0)
            add(3268, "tcp", fakedc::tcpScenario(3268));
        add(445, "tcp", fakedc::tcpScenario(445, "00"));
        if ((m_setup.flags & fakedc::kFlagTimeServer) != 0)
            add(123, "udp", fakedc::sntpScenario(m_setup.sntpOffset));
    }

    FakeController(const FakeController&) = delete;
    FakeController& operator=(const FakeController&) = delete;

    const FakeControllerSetup& setup() const { return m_setup; }
    const std::string& address() const { return m_setup.address; }
    const std::string& name() const { return m_setup.name; }

    // "127.a.b.c name\n", a line for /etc/hosts.
    std::string hostsLine() const { return m_setup.address + " " + m_setup.name + "\n"; }

    // Its A record and an "_ldap._tcp.<domain>" SRV record (and "_gc" with
    // port 3268 when it claims a global catalog); the caller starts dnsmasq.
    void addTo(Dnsmasq& dns, int priority = 0, int weight = 0) const
    {
        dns.hostRecord(m_setup.name, {m_setup.address});
        dns.srvRecord("_ldap._tcp." + m_setup.domain, m_setup.name, 389, priority, weight);
        if ((m_setup.flags & fakedc::kFlagGc) != 0)
            dns.srvRecord("_gc._tcp." + m_setup.forest, m_setup.name, 3268, priority, weight);
    }

    // What the server on port/transport received so far (empty when this
    // controller runs no such server). TCP entries are connections.
    std::vector<LabRequest> requests(int port, const std::string& transport) const
    {
        for (const auto& s : m_servers)
            if (s.port == port && s.transport == transport)
                return s.server->requests();
        return {};
    }

    // requests(), polled until at least `count` entries are there or
    // `timeoutMs` has passed. A TCP connection is logged when it ends, a
    // moment after the client closed it, and later still on a busy machine.
    std::vector<LabRequest> waitForRequests(int port, const std::string& transport, std::size_t count,
                                            int timeoutMs = 10000) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        auto found = requests(port, transport);
        while (found.size() < count && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            found = requests(port, transport);
        }
        return found;
    }

    // The LDAP pings (search requests over UDP 389), without the abandon
    // and unbind datagrams that follow time-outs.
    std::vector<LabRequest> pings() const
    {
        std::vector<LabRequest> found;
        for (auto& request : requests(389, "udp")) {
            const auto& b = request.bytes;
            if (b.size() < 7)
                continue;
            const std::size_t header = 2 + ((b[1] & 0x80) != 0 ? (b[1] & 0x7f) : 0);
            const std::size_t op = header + 2 + b[header + 1];
            if (op < b.size() && b[op] == 0x63)
                found.push_back(request);
        }
        return found;
    }
    std::size_t pingCount() const { return pings().size(); }

    std::vector<LabRequest> sntpRequests() const { return requests(123, "udp"); }

    // Ends every server (the request logs stay readable until destruction).
    void stop()
    {
        for (auto& s : m_servers)
            s.server->stop();
    }

private:
    struct Server {
        int port;
        std::string transport;
        std::unique_ptr<ReplyServer> server;
    };

    void add(int port, const std::string& transport, const std::string& scenario)
    {
        m_servers.push_back(Server{port, transport, std::make_unique<ReplyServer>(scenario, m_setup.address, port, transport)});
    }

    FakeControllerSetup m_setup;
    std::vector<Server> m_servers;
};

}  // namespace vexo::test
