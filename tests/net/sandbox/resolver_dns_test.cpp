// The resolver and the integrated lookup against a dnsmasq with random names
// and addresses, inside a private network with a host name of its own.
// tshark shows which lookups reach the wire.

#include "tests/support/dnsmasq.h"
#include "tests/support/netenv.h"
#include "tests/support/sandbox.h"
#include "tests/support/tshark.h"
#include "tests/runtime/record_capture.h"
#include "net/dnswrap_integrated.h"
#include "runtime/error_util.h"
#include "net/kivaddrinfo.h"
#include "runtime/properties.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using vexo::HostentPtr;
using vexo::IntegratedLookup;
using vexo::test::Dnsmasq;
using vexo::test::randomLabel;
using vexo::test::randomLoopbackAddress;
using vexo::test::RecordCapture;
using vexo::test::Sandbox;
using vexo::test::TsharkCapture;
using namespace vexo::resolver;

namespace {

// Removing the old file first means that a symbolic link at the path, common for resolv.conf, is
// replaced and its target left alone. The result of unlink is ignored because the file may not
// exist yet.
void replaceFile(const std::string& path, const std::string& content)
{
    ::unlink(path.c_str());
    std::ofstream out(path, std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << path;
}

// Points the library (and resolv.conf, with no domain or search line) at
// one DNS server, with extra configuration lines.
void configureDns(const std::string& server, const std::string& extra = "")
{
    replaceFile("/etc/resolv.conf", "nameserver " + server + "\n");
    ::mkdir("/etc/tolvenor", 0755);
    replaceFile("/etc/tolvenor/tolvenor.conf", "dns.servers=" + server + "\n" + extra);
    // Both files must be written before this call, through which the library picks up the server
    // and the extra lines.
    vexo::Props(false, true);
}

// Runs the ip tool and reports its output when it fails. The fatal assertion returns from this
// helper alone, so the caller goes on to its next command.
void runIp(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    const vexo::test::ToolResult r = vexo::test::runTool(argv);
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

// Two up interfaces with one address each (the veth ends see each other).
std::vector<std::string> upInterfaces()
{
    // Call this inside the sandbox's run, where the links belong to the private network and vanish
    // with it. Creating one veth link makes both interfaces, so the second needs no add command of
    // its own.
    runIp({"link", "add", "rtest0", "type", "veth", "peer", "name", "rtest1"});
    runIp({"addr", "add", "10.79.0.1/24", "dev", "rtest0"});
    runIp({"addr", "add", "10.79.0.2/24", "dev", "rtest1"});
    runIp({"link", "set", "rtest0", "up"});
    runIp({"link", "set", "rtest1", "up"});
    // In ascending text order, so that callers can compare it directly with a sortedCopy of what a
    // lookup returned.
    return {"10.79.0.1", "10.79.0.2"};
}

// A capture of the DNS traffic on lo.
std::unique_ptr<TsharkCapture> startCapture()
{
    // The filter takes UDP and TCP in both directions; queriedNames removes the answers later.
    // Start it after the set-up whose queries should not be counted.
    return std::make_unique<TsharkCapture>("port 53");
}

// Names of the DNS queries in a capture.
std::vector<std::string> queriedNames(TsharkCapture& capture)
{
    // Answers repeat the question's name, so without the response filter each answered query would
    // appear twice. Names stay in capture order with repeats kept, and a query without a name
    // becomes an empty string, so there is one entry per query.
    std::vector<std::string> names;
    for (const auto& row : capture.fields({"dns.qry.name"}, "dns.flags.response == 0")) {
        names.push_back(row.empty() ? "" : row[0]);
    }
    return names;
}

// Takes its argument by value, so the caller's list keeps its own order.
std::vector<std::string> sortedCopy(std::vector<std::string> items)
{
    std::sort(items.begin(), items.end());
    return items;
}

std::string textOf(const void* address)
{
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, address, text, sizeof(text));
    return text;
}

// Keeps the random test names out of the hosts file, so that answers for them have to come from
// DNS.
const char* const LOCALHOST_HOSTS = "127.0.0.1 localhost\n";

TEST(ResolverDns, AddrInfoListIsReversedAndNamedOnce)
{
    Sandbox sb;
    sb.privateNetwork().hostname("h" + randomLabel(8)).seed("/etc/hosts", LOCALHOST_HOSTS).run([] {
        const std::string domain = randomLabel(8) + ".test";
        const std::string name = randomLabel() + "." + domain;
        const std::string first = randomLoopbackAddress();
        const std::string second = randomLoopbackAddress();
        Dnsmasq dns;
        // Two records for one name make the server answer with both addresses. The local zone lets
        // it deny other names in the domain by itself, which the not-found checks at the end rely
        // on.
        dns.hostRecord(name, {first}).hostRecord(name, {second}).localZone(domain).start();
        configureDns(dns.address());

        // The route check would keep only the first address that answers
        // (here any of them: refused is an answer); a lookup without it
        // caches both in the answer's order.
        alignas(8) char buf[1024];
        struct hostent result;
        struct hostent* out = nullptr;
        int err = 0;
        ASSERT_EQ(getHostByNameR(name.c_str(), &result, buf, sizeof(buf), &out, &err), 0);
        // The entry's list ends with a null pointer. The addresses are copied out as text because
        // they may lie in buf, and the order is kept for the comparison further down.
        std::vector<std::string> entryOrder;
        for (char** p = out->h_addr_list; *p != nullptr; ++p) {
            entryOrder.push_back(textOf(*p));
        }
        ASSERT_EQ(entryOrder.size(), 2u);

        struct addrinfo hints;
        // Zeroed hints leave the address family open. The socket type is then fixed to one kind,
        // so each address gives one node and the list length can be compared with the entry's.
        std::memset(&hints, 0, sizeof(hints));
        hints.ai_flags = AI_CANONNAME;
        hints.ai_socktype = SOCK_STREAM;
        struct addrinfo* list = nullptr;
        // Has to follow the lookup above: it lists the two addresses that lookup cached. Run
        // first, it would do its own lookup with the route check and might list just one.
        ASSERT_EQ(getAddrInfo(name.c_str(), "88", &hints, &list), 0);
        std::vector<std::string> listed;
        int nodes = 0;
        for (const struct addrinfo* node = list; node != nullptr; node = node->ai_next, ++nodes) {
            const auto* in = reinterpret_cast<const struct sockaddr_in*>(node->ai_addr);
            listed.push_back(textOf(&in->sin_addr));
            EXPECT_EQ(ntohs(in->sin_port), 88);
            EXPECT_EQ(node->ai_socktype, SOCK_STREAM);
            // The canonical name sits on the first node alone; the later nodes must hold null, so
            // a caller cannot expect it on whichever node it picks.
            if (nodes == 0) {
                ASSERT_NE(node->ai_canonname, nullptr);
                EXPECT_EQ(std::string(node->ai_canonname), name);
            } else {
                EXPECT_EQ(node->ai_canonname, nullptr);
            }
        }
        // Safe at this point because the addresses were copied to strings; no node may be used
        // after it.
        freeAddrInfo(list);
#if defined(__SANITIZE_ADDRESS__)
        // The sandbox child ends with _exit, past the leak checker's own
        // run: ask it here, after more lists with names came and went.
        for (int i = 0; i < 3; ++i) {
            struct addrinfo* again = nullptr;
            ASSERT_EQ(getAddrInfo(name.c_str(), "88", &hints, &again), 0);
            freeAddrInfo(again);
        }
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
        // If the entry held A then B, the list must hold B then A.
        std::reverse(entryOrder.begin(), entryOrder.end());
        EXPECT_EQ(listed, entryOrder);
        // The check above compares two results of the library with each other; this one ties them
        // to the addresses the server was given.
        EXPECT_EQ(sortedCopy(listed), sortedCopy({first, second}));

        // A 16-byte work area: -1, NETDB_INTERNAL, ERANGE.
        char small[16];
        // The three outputs get values the failing call must change, so the checks below cannot
        // pass on leftovers.
        out = &result;
        err = 0;
        errno = 0;
        EXPECT_EQ(getHostByNameR(name.c_str(), &result, small, sizeof(small), &out, &err), -1);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(err, NETDB_INTERNAL);
        EXPECT_EQ(errno, ERANGE);

        // An unknown name while DNS is up: HOST_NOT_FOUND.
        h_errno = 0;
        // This lookup and the next use different unknown names, so the second cannot be answered
        // from the negative entry the first one leaves.
        EXPECT_EQ(getHostByName(("nosuch." + domain).c_str()), nullptr);
        EXPECT_EQ(h_errno, HOST_NOT_FOUND);
        struct addrinfo* none = nullptr;
        EXPECT_EQ(getAddrInfo(("nosuch2." + domain).c_str(), nullptr, nullptr, &none), EAI_NONAME);
        EXPECT_EQ(none, nullptr);
    });
}

TEST(ResolverDns, NameInfoFromReverseLookups)
{
    Sandbox sb;
    sb.privateNetwork().hostname("h" + randomLabel(8)).seed("/etc/hosts", LOCALHOST_HOSTS).run([] {
        const std::string domain = randomLabel(8) + ".test";
        const std::string shortName = randomLabel();
        const std::string address = randomLoopbackAddress();
        Dnsmasq dns;
        dns.hostRecord(shortName + "." + domain, {address}).localZone(domain).start();
        configureDns(dns.address());

        struct sockaddr_in in;
        std::memset(&in, 0, sizeof(in));
        in.sin_family = AF_INET;
        ASSERT_EQ(inet_pton(AF_INET, address.c_str(), &in.sin_addr), 1);
        // This points at the same structure, so writing a new address into it further down changes
        // what the later calls look up.
        const auto* sa = reinterpret_cast<const struct sockaddr*>(&in);
        char host[256];
        ASSERT_EQ(getNameInfo(sa, sizeof(in), host, sizeof(host), nullptr, 0, 0), 0);
        EXPECT_EQ(std::string(host), shortName + "." + domain);
        // The flag cuts the domain: for a record abc.xyz.test the result is abc.
        ASSERT_EQ(getNameInfo(sa, sizeof(in), host, sizeof(host), nullptr, 0, NI_NOFQDN), 0);
        EXPECT_EQ(std::string(host), shortName);
        // The flag makes no difference while a name exists; its effect shows with the nameless
        // address below.
        ASSERT_EQ(getNameInfo(sa, sizeof(in), host, sizeof(host), nullptr, 0, NI_NAMEREQD), 0);

        // Four is the length of a binary IPv4 address. This path must give the same full name that
        // getNameInfo gave.
        struct hostent* entry = getHostByAddr(&in.sin_addr, 4, AF_INET);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(std::string(entry->h_name), shortName + "." + domain);

        // An address without a name: the numeric text, or EAI_NONAME when a
        // name is required.
        const std::string nameless = randomLoopbackAddress();
        ASSERT_EQ(inet_pton(AF_INET, nameless.c_str(), &in.sin_addr), 1);
        ASSERT_EQ(getNameInfo(sa, sizeof(in), host, sizeof(host), nullptr, 0, 0), 0);
        EXPECT_EQ(std::string(host), nameless);
        // The same address succeeded one call earlier, so the flag alone turns the numeric
        // fallback into an error.
        EXPECT_EQ(getNameInfo(sa, sizeof(in), host, sizeof(host), nullptr, 0, NI_NAMEREQD), EAI_NONAME);
    });
}

TEST(ResolverDns, AddressKindsRefusedWithoutTraffic)
{
    Sandbox sb;
    sb.privateNetwork().hostname("h" + randomLabel(8)).seed("/etc/hosts", LOCALHOST_HOSTS).run([] {
        Dnsmasq dns;
        // The server answers reverse queries itself, so an address it does not know gets a prompt
        // denial.
        dns.localZone("in-addr.arpa").start();
        configureDns(dns.address());
        auto capture = startCapture();
        // The first four bytes are those of 127.0.0.1. Code that ignored the family and read them
        // as IPv4 would find localhost, so a null result shows that the family itself was refused.
        const unsigned char v6[16] = {127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        errno = 0;
        EXPECT_EQ(getHostByAddr(v6, 16, AF_INET6), nullptr);
        EXPECT_EQ(h_errno, NETDB_INTERNAL);
        EXPECT_EQ(errno, EAFNOSUPPORT);
        errno = 0;
        // The family is accepted but two bytes are too short for an IPv4 address, hence EINVAL and
        // not EAFNOSUPPORT.
        EXPECT_EQ(getHostByAddr(v6, 2, AF_INET), nullptr);
        EXPECT_EQ(h_errno, NETDB_INTERNAL);
        EXPECT_EQ(errno, EINVAL);
        // Reached after both calls: each was refused from its arguments, before a query was sent.
        EXPECT_TRUE(queriedNames(*capture).empty());

        // getnameinfo takes an IPv6 address as its text, which the reverse
        // lookup reads as the all-ones address: no name, the numeric text.
        auto v6Capture = startCapture();
        struct sockaddr_in6 in6;
        std::memset(&in6, 0, sizeof(in6));
        in6.sin6_family = AF_INET6;
        in6.sin6_addr = in6addr_loopback;
        char host[64];
        ASSERT_EQ(getNameInfo(reinterpret_cast<const struct sockaddr*>(&in6), sizeof(in6), host, sizeof(host),
                              nullptr, 0, 0),
                  0);
        EXPECT_STREQ(host, "::1");
        const std::vector<std::string> names = queriedNames(*v6Capture);
        // The classic text-to-address conversion returns all ones for text it cannot read, such as
        // ::1, and that address reads the same in reverse order. At least one is asked for because
        // a query may be repeated over TCP.
        EXPECT_GE(std::count(names.begin(), names.end(), "255.255.255.255.in-addr.arpa"), 1)
            << ::testing::PrintToString(names);
    });
}

TEST(IntegratedLookup, OwnNameLocalhostAndLiterals)
{
    // Chosen outside the sandbox because both the host name setting and the body need the same
    // value.
    const std::string self = "h" + randomLabel(8);
    Sandbox sb;
    // The hosts file is empty, so the answers for the own name have to come from the interfaces.
    sb.privateNetwork().hostname(self).seed("/etc/hosts", "").run([&] {
        const std::vector<std::string> addresses = upInterfaces();
        Dnsmasq dns;
        dns.start();
        configureDns(dns.address());

        HostentPtr own = IntegratedLookup(self, false, false);
        ASSERT_TRUE(own);
        EXPECT_EQ(own->name, self);
        // Sorted because the order in which interfaces are listed is not part of what is tested.
        EXPECT_EQ(sortedCopy(own->addresses), addresses);
        HostentPtr byAddress = IntegratedLookup("10.79.0.2", true, false);
        ASSERT_TRUE(byAddress);
        EXPECT_EQ(byAddress->name, self);
        // A lookup by name returned both interface addresses; a lookup by address returns just the
        // one asked for.
        EXPECT_EQ(byAddress->addresses, std::vector<std::string>{"10.79.0.2"});

        // localhost needs no interface list.
        for (bool mode : {false, true}) {
            RecordCapture capture("util.getip");
            HostentPtr local = vexo::LocalIFLookup("LOCALHOST", mode);
            ASSERT_TRUE(local);
            EXPECT_EQ(local->name, "localhost");
            EXPECT_EQ(local->addresses, std::vector<std::string>{"127.0.0.1"});
            // This message belongs to reading the interfaces, so its absence shows that the answer
            // was given before that step, in both modes.
            EXPECT_EQ(RecordCapture::count("Subnet mask set"), 0u);
        }
        EXPECT_FALSE(vexo::LocalIFLookup("other", false));
        // The address lies in the same /24 as both interfaces but belongs to neither: a match
        // needs the exact address, not the subnet.
        EXPECT_FALSE(vexo::LocalIFLookup("10.79.0.3", true));

        // A literal answers itself; all ones is no literal and goes to DNS.
        auto capture = startCapture();
        HostentPtr literal = IntegratedLookup("127.0.0.42", false, false);
        ASSERT_TRUE(literal);
        EXPECT_EQ(literal->addresses, std::vector<std::string>{"127.0.0.42"});
        // The result is ignored since only the query matters. All ones is also the conversion's
        // error value, so this literal cannot be told from unreadable text and is looked up as a
        // name.
        IntegratedLookup("255.255.255.255", false, false);
        const std::vector<std::string> names = queriedNames(*capture);
        EXPECT_EQ(std::count(names.begin(), names.end(), "127.0.0.42"), 0) << ::testing::PrintToString(names);
        EXPECT_GE(std::count(names.begin(), names.end(), "255.255.255.255"), 1) << ::testing::PrintToString(names);
    });
}

TEST(IntegratedLookup, SearchDomainsAndNegativeEntries)
{
    Sandbox sb;
    sb.privateNetwork().hostname("h" + randomLabel(8)).seed("/etc/hosts", LOCALHOST_HOSTS).run([] {
        const std::string first = randomLabel(6) + ".test";
        const std::string second = randomLabel(6) + ".test";
        const std::string shortName = randomLabel();
        const std::string address = randomLoopbackAddress();
        Dnsmasq dns;
        // The record exists in the second domain only, while both zones are answered locally, so
        // the search must get a denial from the first before it reaches the second.
        dns.hostRecord(shortName + "." + second, {address}).localZone(first).localZone(second).start();
        configureDns(dns.address(), "dns.search=" + first + " " + second + "\n");
        // Warm the server list up, so its sweep is not in the capture.
        IntegratedLookup("127.0.0.1", false, false);
        IntegratedLookup("warm." + first, false, false);

        auto capture = startCapture();
        HostentPtr host = IntegratedLookup(shortName, false, false);
        ASSERT_TRUE(host);
        EXPECT_EQ(host->addresses, std::vector<std::string>{address});
        // Found again from the cache under the short name.
        HostentPtr again = IntegratedLookup(shortName, false, false);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->addresses, std::vector<std::string>{address});
        // A dotted name is not searched, and its negative entry answers
        // the second time.
        EXPECT_FALSE(IntegratedLookup("nosuch." + first, false, false));
        EXPECT_FALSE(IntegratedLookup("nosuch." + first, false, false));
        std::vector<std::string> names = queriedNames(*capture);
        // Every query is asked over UDP and perhaps TCP: collapse repeats.
        names.erase(std::unique(names.begin(), names.end()), names.end());
        // In order: the bare name fails, the first search domain fails, the second one answers,
        // and the dotted name follows as given.
        const std::vector<std::string> expected{shortName, shortName + "." + first, shortName + "." + second,
                                                "nosuch." + first};
        // Just neighbouring repeats were collapsed. Had the second lookup of the short name gone
        // out again, its bare name would follow the hit in the second domain and break this
        // comparison.
        EXPECT_EQ(names, expected);
    });
}

TEST(IntegratedLookup, DnsDownStillAnswersTheOwnName)
{
    const std::string self = "h" + randomLabel(8);
    Sandbox sb;
    sb.privateNetwork().hostname(self).seed("/etc/hosts", "").run([&] {
        const std::vector<std::string> addresses = upInterfaces();
        // Nothing listens there: every query is refused at once.
        configureDns(randomLoopbackAddress());
        // The interfaces answer for the own name, so the refused server does not turn this lookup
        // into an error.
        HostentPtr own = IntegratedLookup(self, false, false);
        ASSERT_TRUE(own);
        EXPECT_EQ(sortedCopy(own->addresses), addresses);
        // An unreachable server is reported by an exception, while a name the server denies gives
        // an empty pointer. Callers need the difference to know whether trying again makes sense.
        EXPECT_THROW(IntegratedLookup("other.example.test", false, false), vexo::DNSUnavailableException);
        h_errno = 0;
        EXPECT_EQ(getHostByName("other.example.test"), nullptr);
        // The C interface cannot throw, so the exception becomes TRY_AGAIN; HOST_NOT_FOUND is kept
        // for a real denial.
        EXPECT_EQ(h_errno, TRY_AGAIN);
        struct hostent* mine = getHostByName(self.c_str());
        ASSERT_NE(mine, nullptr);
        // The packed entry must start with the same address as the direct lookup, so the
        // conversion keeps the order.
        EXPECT_EQ(textOf(mine->h_addr_list[0]), own->addresses[0]);
    });
}

}  // namespace
