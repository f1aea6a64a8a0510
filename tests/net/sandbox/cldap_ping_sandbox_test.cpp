// The LDAP ping and vexo::UDPBinding against the lab's reply server on a
// private network: what goes out (the server's request log) and what comes
// back, for good, malformed, empty, silent, misdirected and late replies.
#include "binding/udpbind.h"
#include "discovery/siteinfo.h"

#include "tests/net/cldap_blobs.h"
#include "tests/net/reply_wait.h"
#include "tests/support/replyserver.h"
#include "tests/support/sandbox.h"
#include "runtime/properties.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vexo::test::cldap;
using vexo::test::ReplyServer;
using vexo::test::Sandbox;

// The tests search the log for texts from these channels, so their levels are opened here.
constexpr const char* kConfig =
    "log.dns.siteinfo: DEBUG\n"
    "log.base.bind.udp: TRACE\n"
    "log.util.except: DEBUG\n";

// Offset of the message ID inside one BER LDAPMessage at `start`.
std::size_t idOffset(const std::string& reply, std::size_t start)
{
    // A length byte below 0x80 is the length itself; otherwise its low seven bits say how many
    // length bytes follow. The INTEGER's tag and length take two more. So 30 0c 02 01 01 has its
    // ID at 0 + 2 + 2 = 4, and a message starting 30 84 has it at 0 + 6 + 2 = 8.
    const auto len = static_cast<unsigned char>(reply[start + 1]);
    const std::size_t header = 2 + ((len & 0x80) ? (len & 0x7f) : 0);
    return start + header + 2;
}

// A UDP 389 scenario that answers with `messages` (each with message ID 1,
// replaced by the request's), plus extra JSON members.
std::string scenario(const std::vector<std::string>& messages, const std::string& extra = "")
{
    std::string reply;
    std::string copies;
    for (const auto& m : messages) {
        // reply.size() is where this message will start, so the offset has to be taken before the
        // message is appended. If the first message is 20 bytes long, a second one with a short
        // header has its ID at 20 + 4 = 24.
        const std::size_t at = idOffset(m, 0) + reply.size();
        // Reading the request's ID at byte 4 relies on a request with a one-byte length field,
        // that is under 128 content bytes, and on an ID that fits one byte.
        copies += std::string(copies.empty() ? "" : ", ") + "{\"from\": 4, \"length\": 1, \"to\": " +
                  std::to_string(at) + "}";
        reply += m;
    }
    // All messages go out joined in a single datagram. extra follows the copy list, so it has to
    // be empty or start with a comma.
    return "{\"transport\": \"udp\", \"port\": 389, \"reply_hex\": \"" + hex(reply) + "\", \"copy\": [" + copies +
           "]" + extra + "}";
}

// The entry holds the blob as its netlogon value, and the done message completes the search; both
// carry the same ID, as the parts of one LDAP answer must.
std::string pingReply(const std::string& blob)
{
    return scenario({searchEntry(1, "netlogon", {blob}), searchDone(1)});
}

// The SearchRequests ([APPLICATION 3]) among the datagrams the server got
// (abandon and unbind requests follow time-outs and teardown).
std::vector<vexo::test::LabRequest> searches(const ReplyServer& server)
{
    std::vector<vexo::test::LabRequest> found;
    for (const auto& request : server.requests()) {
        const std::string bytes(request.bytes.begin(), request.bytes.end());
        // The byte after the one-byte message ID is the operation's tag. 0x63 is 0x40
        // (application) + 0x20 (constructed) + 3. In 30 LL 02 01 01 63 the ID is at 4 and the tag
        // at 5, which the size check covers before the bytes are indexed.
        if (bytes.size() > 6 && static_cast<unsigned char>(bytes[idOffset(bytes, 0) + 1]) == 0x63)
            found.push_back(request);
    }
    return found;
}

// searches() once at least `count` are logged (a silent server's log is
// the only sign of a request, and it may come after the client gave up).
std::vector<vexo::test::LabRequest> searchesAtLeast(const ReplyServer& server, std::size_t count)
{
    // The last answer is returned whole, so a test that expects exactly one request also notices
    // extra ones logged by then.
    return vexo::test::waitForLog([&server] { return searches(server); }, count);
}

// Both the request and the pattern go through hex(), so tests can look for binary fields with a
// plain text search.
std::string requestHex(const vexo::test::LabRequest& request)
{
    return hex(std::string(request.bytes.begin(), request.bytes.end()));
}

// Reads the sandbox's /dev/log all the time (its queue is short, and a
// full one would block the logging thread) and keeps the records.
class LogCollector {
public:
    LogCollector() : m_thread([this] { collect(); }) {}
    ~LogCollector()
    {
        {
            // The guard's block ends before the join. collect() needs the same lock to see m_stop,
            // so joining while holding it would never return.
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        m_thread.join();
    }
    // Every record so far, one per line. A record reaches the socket before
    // the call that logs it returns, so what the collector drains after
    // this call asks holds every record logged before it.
    std::string text()
    {
        // Each call takes a number and waits until the collector has answered that number or a
        // higher one. Waiting releases m_lock, which the collector needs to store records. After
        // 60 seconds without an answer the text gathered so far is returned, so a stuck collector
        // shows as a missing record and not as a hang.
        std::unique_lock<std::mutex> guard(m_lock);
        const unsigned long asked = ++m_asked;
        m_drained.wait_for(guard, std::chrono::seconds(60), [&] { return m_answered >= asked; });
        return m_text;
    }

private:
    void collect()
    {
        // One thread does all the reading, so records keep their arrival order. A stop is seen at
        // the top of the loop, and what is still queued then is left unread.
        for (;;) {
            unsigned long asked = 0;
            unsigned long answered = 0;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                if (m_stop)
                    return;
                // The number is copied before the drain. If a second caller asks during the drain,
                // m_asked moves from 1 to 2 while only 1 gets answered, and the next pass drains
                // again for the second caller.
                asked = m_asked;
                answered = m_answered;
            }
            if (asked > answered) {
                // Drained without the lock, which is taken again just to store the result.
                const std::vector<std::string> queued = Sandbox::syslog().drain();
                std::lock_guard<std::mutex> guard(m_lock);
                for (const auto& datagram : queued)
                    m_text += datagram + "\n";
                // Raised under the same lock that added the records, so a caller that sees its
                // number answered also sees the text that belongs to it.
                m_answered = asked;
                m_drained.notify_all();
                continue;
            }
            // With nobody asking, one record is fetched at a time. The 20 ms limit bounds how long
            // a waiting caller or a stop goes unnoticed on a quiet log.
            if (auto datagram = Sandbox::syslog().next(std::chrono::milliseconds(20))) {
                std::lock_guard<std::mutex> guard(m_lock);
                m_text += *datagram + "\n";
            }
        }
    }

    std::mutex m_lock;
    std::condition_variable m_drained;
    bool m_stop = false;
    // Number of text() calls so far; the collector has work while m_answered is behind it.
    unsigned long m_asked = 0;
    unsigned long m_answered = 0;
    std::string m_text;
    std::thread m_thread;  // last: starts once the members above exist
};

// Lets logText() reach the collector from bodies that take no arguments. It is set while a body
// runs under runWithLog() and points to a local object there.
LogCollector* g_log = nullptr;

std::string logText()
{
    return g_log != nullptr ? g_log->text() : std::string();
}

void runWithLog(Sandbox& sandbox, const std::function<void()>& body)
{
    sandbox.run([&] {
        // The order matters: the configuration is read first, the records this causes are drained,
        // and then the collector becomes the one reader of the log.
        vexo::Props();
        Sandbox::syslog().drain();
        LogCollector collector;
        g_log = &collector;
        body();
        // Cleared before the collector goes out of scope. A failed ASSERT returns from the body
        // and not from here, so this step is reached then too.
        g_log = nullptr;
    });
}

void inSandbox(const std::function<void()>& body)
{
    Sandbox sandbox;
    sandbox.privateNetwork();
    sandbox.seed("/etc/tolvenor/tolvenor.conf", kConfig);
    runWithLog(sandbox, body);
}

// An OCTET STRING as it stands in the request: tag 04, length 04, then the value in little-endian
// order. 06000000 is 6, and 06000001 in the next constant is 0x01000006, the numbers that
// requestedNtVer shows.
const std::string kNtVerDefault = "040406000000";
const std::string kNtVerAlternate = "040406000001";

// A good answer must settle the query with one search. The request carries the default NtVer, and
// the parsed result repeats it as requestedNtVer next to the fields of the blob.
TEST(CldapPingSandbox, OpcodeTwentyThreeInOneRequest)
{
    inSandbox([] {
        SamLogonEx blob;
        blob.userName = "";
        blob.clientSite = "Client-Site";
        ReplyServer server(pingReply(blob.bytes()));
        NetLogonResponse r;
        ASSERT_TRUE(querySiteInfo("", server.address(), r, 2.0f));
        EXPECT_EQ(r.opCode, 23u);
        EXPECT_EQ(r.requestedNtVer, 6u);
        EXPECT_EQ(r.flags, blob.flags);
        EXPECT_EQ(r.hostName, "dc1.vexolab.test");
        EXPECT_EQ(r.siteName2, "Client-Site");
        // Counted through searches(), since the raw log may also hold abandon and unbind requests.
        const auto requests = searches(server);
        ASSERT_EQ(requests.size(), 1u);
        const std::string sent = requestHex(requests[0]);
        EXPECT_NE(sent.find(kNtVerDefault), std::string::npos) << sent;
        EXPECT_NE(sent.find(hex("netlogon")), std::string::npos) << sent;
        EXPECT_EQ(requests[0].transport, "udp");
    });
}

TEST(CldapPingSandbox, OpcodeNineteen)
{
    inSandbox([] {
        ReplyServer server(pingReply(SamLogon{}.bytes()));
        NetLogonResponse r;
        ASSERT_TRUE(querySiteInfo("corp.test", server.address(), r, 2.0f));
        EXPECT_EQ(r.opCode, 19u);
        EXPECT_EQ(r.nbDomain, "VEXOLAB");
        EXPECT_EQ(r.siteName1, "");
        const auto requests = searches(server);
        ASSERT_EQ(requests.size(), 1u);
        // The domain is sent with a dot at its end, although the caller passed it without one.
        EXPECT_NE(requestHex(requests[0]).find(hex("corp.test.")), std::string::npos);
    });
}

struct BadAnswer {
    const char* what;
    std::string blob;
    std::string text;
};

// An answer that arrives but cannot be parsed is final: the call gives false, the parser's text is
// logged and no second request goes out. The empty result in the next test is treated differently.
TEST(CldapPingSandbox, BadAnswersFailWithTheirTextAndNoRetry)
{
    std::string opcode21 = SamLogonEx{}.bytes();
    // Decimal 21 is hexadecimal 15, which is how the expected text prints it.
    opcode21[0] = 21;
    // The forest name is a pointer to itself.
    std::string loop = SamLogonEx{}.bytes().substr(0, 24) + std::string("\xc0\x18", 2);
    SamLogonEx longLabel;
    // A DNS label may have at most 63 bytes; this one is one byte over.
    longLabel.hostName = std::string(64, 'h') + ".test";
    std::string longName = SamLogonEx{}.bytes().substr(0, 24);
    // Each label has the permitted 63 bytes, so none fails by itself. Together they take 4 * (1 +
    // 63) = 256 bytes, and 257 with the closing zero, above the 255 that DNS allows for a name.
    for (int i = 0; i < 4; ++i)
        longName += std::string(1, '\x3f') + std::string(63, 'n');
    longName += std::string(1, '\0') + std::string(60, '\0');
    const BadAnswer rows[] = {
        {"opcode 21", opcode21, "Do not know how to parse this opcode 15 structure"},
        {"pointer loop", loop, "SiteInfo::getRFC1035String - compression pointer loop"},
        {"64-byte label", longLabel.bytes(), "exceeds the DNS label size limit"},
        {"254-character name", longName, "exceeds the DNS name size limit"},
    };
    for (const auto& row : rows) {
        // A sandbox for each row keeps the records apart, so a text found in the log belongs to
        // this row's blob.
        inSandbox([&] {
            ReplyServer server(pingReply(row.blob));
            NetLogonResponse r;
            EXPECT_FALSE(querySiteInfo("", server.address(), r, 2.0f)) << row.what;
            EXPECT_EQ(searches(server).size(), 1u) << row.what;
            const std::string log = logText();
            EXPECT_NE(log.find(row.text), std::string::npos) << row.what << "\n" << log;
            EXPECT_NE(log.find("loadSiteInfo got exception"), std::string::npos) << row.what;
        });
    }
}

// A search that ends without an entry is the case that gets a second try. requestedNtVer holds the
// value sent last, so it reads 0x01000006 after the failure.
TEST(CldapPingSandbox, EmptyResultIsRetriedOnceWithTheAlternateNtVer)
{
    inSandbox([] {
        ReplyServer server(scenario({searchDone(1)}));
        NetLogonResponse r;
        EXPECT_FALSE(querySiteInfo("", server.address(), r, 2.0f));
        EXPECT_EQ(r.requestedNtVer, 0x01000006u);
        const auto requests = searches(server);
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_NE(requestHex(requests[0]).find(kNtVerDefault), std::string::npos);
        EXPECT_NE(requestHex(requests[1]).find(kNtVerAlternate), std::string::npos);
        // One handle, one socket: both requests come from the same port.
        EXPECT_EQ(requests[0].source, requests[1].source);
        const std::string log = logText();
        EXPECT_NE(log.find("Trying alternate NtVer needed if NT4Emulator registry key is set"), std::string::npos);
        EXPECT_NE(log.find("Failed to retrieve Site Info request from server: " + server.address()),
                  std::string::npos)
            << log;
    });
}

TEST(CldapPingSandbox, CallerNtVerGetsNoRetry)
{
    inSandbox([] {
        ReplyServer server(scenario({searchDone(1)}));
        SiteInfo request;
        request.server = server.address();
        // Given as hex digits in the order the bytes are sent, least significant first: 1e000000
        // goes out unchanged and reads back as 0x1E. With a value set by the caller, the empty
        // result is not followed by the alternate one.
        request.ntVer = "1e000000";
        NetLogonResponse r;
        EXPECT_FALSE(request.loadSiteInfo(r, 2.0f));
        EXPECT_EQ(r.requestedNtVer, 0x1Eu);
        const auto requests = searches(server);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_NE(requestHex(requests[0]).find("04041e000000"), std::string::npos);
    });
}

TEST(CldapPingSandbox, SilenceAndOtherPortGiveFalseAfterOneRequest)
{
    const std::string reply = pingReply(SamLogonEx{}.bytes());
    // The closing brace is cut off so that one more member can be added. The answer itself is
    // good; its source port 3890 is the one thing wrong with it.
    const std::string otherPort = reply.substr(0, reply.size() - 1) + ", \"from_port\": 3890}";
    for (const std::string& json : {std::string("{\"transport\": \"udp\", \"port\": 389, \"mode\": \"silent\"}"),
                                    otherPort}) {
        inSandbox([&] {
            ReplyServer server(json);
            NetLogonResponse r;
            EXPECT_FALSE(querySiteInfo("", server.address(), r, 0.5f)) << json;
            // The query gives up after half a second, perhaps before the server has logged the
            // datagram, so this waits for the entry instead of reading the log at once.
            EXPECT_EQ(searchesAtLeast(server, 1).size(), 1u) << json;
            EXPECT_NE(logText().find("loadSiteInfo got exception"), std::string::npos);
        });
    }
}

TEST(CldapPingSandbox, GarbageAfterTheResultIsIgnored)
{
    inSandbox([] {
        // The third part is a 5-byte message that holds an ID and no operation, followed by seven
        // loose bytes, 12 in all. The done message before it completes the search, so none of this
        // may spoil the parsed answer.
        const std::string json = scenario({searchEntry(1, "netlogon", {SamLogonEx{}.bytes()}), searchDone(1),
                                           std::string("\x30\x03\x02\x01\x05garbage", 12)});
        ReplyServer server(json);
        NetLogonResponse r;
        EXPECT_TRUE(querySiteInfo("", server.address(), r, 2.0f));
        EXPECT_EQ(r.domain, "vexolab.test");
    });
}

// The reply takes 300 ms both times. A limit of 0.1 seconds misses it and 3.5 seconds does not, so
// the time-out alone decides the result.
TEST(CldapPingSandbox, LateReplyCountsOnlyWithinTheTimeOut)
{
    inSandbox([] {
        std::string json = pingReply(SamLogonEx{}.bytes());
        json = json.substr(0, json.size() - 1) + ", \"delay_ms\": 300}";
        ReplyServer server(json);
        NetLogonResponse late;
        EXPECT_FALSE(querySiteInfo("", server.address(), late, 0.1f));
        NetLogonResponse inTime;
        EXPECT_TRUE(querySiteInfo("", server.address(), inTime, 3.5f));
        EXPECT_EQ(inTime.opCode, 23u);
    });
}

// ------------------------------------------------------------ settings

TEST(CldapBindingSandbox, InvalidEncryptionWarnsAndLibraryTextIsLogged)
{
    // No private network here: the test talks to no server and looks at settings and log records
    // only.
    Sandbox sandbox;
    sandbox.seed("/etc/tolvenor/tolvenor.conf",
                 "agentrix.ldap.packet.encrypt: encrypt\nlog.base.bind.ldap: DEBUG\nlog.external.openldap: DEBUG\n");
    runWithLog(sandbox, [] {
        LDAPBinding binding;
        // The configured word encrypt is not an accepted value, so the binding falls back to
        // allowed and logs a warning; the constructor does not throw.
        EXPECT_EQ(binding.packetEncryption(), LDAPBinding::PE_ALLOWED);
        // The text is passed with a newline at its end, as a library's debug callback would get
        // it, and turns up on the channel external.openldap.
        ldapbinding_logger("ldap_search_ext\n");
        const std::string log = logText();
        EXPECT_NE(log.find("WARN  base.bind.ldap Invalid encryption option, value allowed is used."),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("external.openldap ldap_search_ext"), std::string::npos) << log;
    });
}

// ------------------------------------------------------------ UDPBinding

TEST(CldapUdpBindingSandbox, SilentServerTimesOutWithoutReconnecting)
{
    inSandbox([] {
        ReplyServer server("cldap-silent");
        vexo::UDPBinding binding(server.address());
        binding.setSearchTimeout(0, 300000);
        const char* const attrs[] = {"defaultNamingContext", nullptr};
        // The second round shows that the handle survived the first time-out: connected() stays
        // true and the search fails in the same way again.
        for (int round = 0; round < 2; ++round) {
            try {
                binding.search("(objectClass=*)", "", attrs);
                ADD_FAILURE() << "no exception";
            } catch (const LDAPException& e) {
                // -5 is LDAP_TIMEOUT in OpenLDAP's client library.
                EXPECT_EQ(e.rc(), -5) << e.what();
                EXPECT_EQ(std::string(e.what()).rfind("time out : ", 0), 0u) << e.what();
            }
            EXPECT_TRUE(binding.connected());
        }
        // The client stops waiting before the silent server has necessarily logged both datagrams,
        // so the log is polled until two are there.
        const auto requests = searchesAtLeast(server, 2);
        ASSERT_GE(requests.size(), 2u);
        for (const auto& request : requests)
            EXPECT_EQ(request.source, requests[0].source);
        const std::string log = logText();
        std::size_t connects = 0;
        // Each search starts one character after the last hit, so each occurrence counts once. One
        // connect record for two rounds, together with the single source port above, shows that
        // the socket was kept.
        for (std::size_t at = log.find("UDPBinding::connectToServer - "); at != std::string::npos;
             at = log.find("UDPBinding::connectToServer - ", at + 1))
            ++connects;
        EXPECT_EQ(connects, 1u) << log;
    });
}

// A binding whose connect failed is not spoiled. Once the name resolves, the next request on the
// same object connects and gets its answer.
TEST(CldapUdpBindingSandbox, FailedConnectWarnsAndTheNextRequestConnectsAgain)
{
    Sandbox sandbox;
    sandbox.privateNetwork();
    sandbox.seed("/etc/tolvenor/tolvenor.conf", kConfig);
    // With files as the one source for host names, the name is unknown until the hosts file lists
    // it, and no DNS time-out slows the test.
    sandbox.seed("/etc/nsswitch.conf", "hosts: files\n");
    sandbox.seed("/etc/hosts", "127.0.0.1 localhost\n");
    sandbox.seed("/etc/resolv.conf", "nameserver 127.0.0.1\n");
    runWithLog(sandbox, [] {
        ReplyServer server(scenario({searchEntry(1, "defaultNamingContext", {"DC=vexolab,DC=test"}), searchDone(1)}));
        vexo::UDPBinding binding("dcx.vexo.test");
        const char* const attrs[] = {"defaultNamingContext", nullptr};
        try {
            binding.search("(objectClass=*)", "", attrs);
            ADD_FAILURE() << "no exception";
        } catch (const LDAPException& e) {
            EXPECT_EQ(e.rc(), 0);
            EXPECT_STREQ(e.what(), "UDPBinding::connectToServer - ldap init returned a null ld");
        }
        EXPECT_FALSE(binding.connected());
        const std::string log = logText();
        // Domain and site are empty in the text because the binding was made from a server name
        // alone.
        EXPECT_NE(log.find("Unable to connect to domain:, site:, server:dcx.vexo.test reason:UDPBinding::"
                           "connectToServer - ldap init returned a null ld"),
                  std::string::npos)
            << log;
        EXPECT_TRUE(searches(server).empty());

        // The stream is a temporary, flushed and closed at the end of this statement, so the new
        // entry is in the file before the next search looks the name up.
        std::ofstream("/etc/hosts", std::ios::app) << server.address() << " dcx.vexo.test\n";
        vexo::ADObjectList list = binding.search("(objectClass=*)", "", attrs);
        ASSERT_EQ(list->size(), 1u);
        EXPECT_EQ(std::string(list->front()["defaultNamingContext"]), "DC=vexolab,DC=test");
        // Not part of the server's answer: the binding adds the name it was created with, not the
        // address it resolved to.
        EXPECT_EQ(std::string(list->front()["_server"]), "dcx.vexo.test");
        EXPECT_TRUE(binding.connected());
        EXPECT_EQ(searches(server).size(), 1u);
    });
}

TEST(CldapUdpBindingSandbox, FetchThroughTheBindingAndThroughTheBase)
{
    inSandbox([] {
        ReplyServer server(scenario({searchEntry(1, "defaultNamingContext", {"DC=vexolab,DC=test"}), searchDone(1)}));
        vexo::UDPBinding binding(server.address());
        // fetch() gives one object where search() gives a list, so the object itself is tested
        // before its attribute is read.
        vexo::ADObject root = binding.fetch("", nullptr, "(objectClass=*)");
        ASSERT_TRUE(root);
        EXPECT_EQ(std::string(root["defaultNamingContext"]), "DC=vexolab,DC=test");
        // Through the base interface the inherited operation runs on the
        // open handle; its filter carries no conflict clause either.
        Binding& base = binding;
        vexo::ADObjectList list = base.search("(objectClass=*)", "", nullptr, 0, 0, false, false);
        EXPECT_EQ(list->size(), 1u);
        const auto requests = searches(server);
        // One search for each call: neither the fetch nor the search through the base sent
        // anything twice.
        ASSERT_EQ(requests.size(), 2u);
        for (const auto& request : requests)
            EXPECT_EQ(requestHex(request).find(hex("CNF:")), std::string::npos);
    });
}

}  // namespace
