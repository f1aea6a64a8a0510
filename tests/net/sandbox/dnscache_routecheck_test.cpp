// The answer cache's route check on 127.0.0.0/8 in a private network: the
// first address that answers is kept, or every address when none does;
// ports are probed in batches; nothing is probed for one address or for a
// port list without numbers.
#include "net/dnscache.h"

#include "tests/net/dns_sandbox_util.h"
#include "tests/net/dns_scoped_list.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

namespace vexo {
namespace {

using test::inPrivateNetworkSandbox;
using test::randomLabel;
using test::randomLoopbackAddress;
using test::RecordCapture;
using test::ScopedKey;
using test::ScopedList;

// A TCP port that accepts connections (into its backlog) while it lives.
class Listener {
public:
    Listener(const std::string& address, int port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        struct sockaddr_in where = {};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<uint16_t>(port));
        where.sin_addr.s_addr = inet_addr(address.c_str());
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<struct sockaddr*>(&where), sizeof where), 0) << address;
        EXPECT_EQ(::listen(m_fd, 8), 0);
    }
    ~Listener() { ::close(m_fd); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

private:
    int m_fd;
};

HostentPtr entryOf(const std::string& name, const std::vector<std::string>& addresses)
{
    auto host = std::make_shared<Hostent>();
    host->name = name;
    host->addresses = addresses;
    return host;
}

std::vector<std::string> cachedAddresses(const std::string& name)
{
    HostentPtr host;
    EXPECT_TRUE(findHostRecord(name, host));
    return host ? host->addresses : std::vector<std::string>{};
}

// The SYNs sent to an address, by destination port, in order.
std::vector<std::string> synPorts(test::TsharkCapture& capture, const std::string& address)
{
    std::vector<std::string> ports;
    for (const auto& row :
         capture.fields({"tcp.dstport"}, "tcp.flags.syn == 1 && tcp.flags.ack == 0 && ip.dst == " + address))
        ports.push_back(row[0]);
    return ports;
}

TEST(RouteCheck, OnlyTheSecondAddressListensAndIsCachedAlone)
{
    inPrivateNetworkSandbox([] {
        const std::string name = randomLabel() + ".example.test";
        const std::vector<std::string> addresses = {randomLoopbackAddress(), randomLoopbackAddress(),
                                                    randomLoopbackAddress()};
        Listener smb(addresses[1], 445);
        HostentPtr entry = entryOf(name, addresses);
        storeHostRecord(name, entry, true);
        EXPECT_EQ(entry->addresses, std::vector<std::string>{addresses[1]});
        EXPECT_EQ(cachedAddresses(name), std::vector<std::string>{addresses[1]});
    });
}

TEST(RouteCheck, NoneListensAndAllAreKeptInAnswerOrder)
{
    inPrivateNetworkSandbox([] {
        const std::string name = randomLabel() + ".example.test";
        const std::vector<std::string> addresses = {randomLoopbackAddress(), randomLoopbackAddress(),
                                                    randomLoopbackAddress()};
        RecordCapture capture("dns.resolver");
        HostentPtr entry = entryOf(name, addresses);
        storeHostRecord(name, entry, true);
        EXPECT_EQ(entry->addresses, addresses);
        EXPECT_EQ(cachedAddresses(name), addresses);
        EXPECT_EQ(RecordCapture::count("RouteCheck: no address of " + name + " answered, keeping all"), 1u);
    });
}

TEST(RouteCheck, PortsAreProbedInBatchesAndTheFailureNamesEveryPortTried)
{
    inPrivateNetworkSandbox([] {
        ScopedList ports("dns.route.check.port", {"88", "445", "135"});
        ScopedKey batch("dns.route.check.port.max", "2");
        const std::string name = randomLabel() + ".example.test";
        const std::string first = randomLoopbackAddress();
        const std::string second = randomLoopbackAddress();
        Listener rpc(second, 135);
        const auto wire = test::settledCapture("tcp");
        RecordCapture capture("dns.resolver");
        HostentPtr entry = entryOf(name, {first, second});
        storeHostRecord(name, entry, true);
        EXPECT_EQ(entry->addresses, std::vector<std::string>{second});
        const auto failures = RecordCapture::matching("RouteCheck: Can't ping " + first + " with ports ");
        ASSERT_EQ(failures.size(), 2u);
        EXPECT_NE(failures[0].find("with ports 88, 445, retCode=111: Connection refused"), std::string::npos)
            << failures[0];
        EXPECT_NE(failures[1].find("with ports 88, 445, 135, retCode=111: Connection refused"), std::string::npos)
            << failures[1];
        const std::vector<std::string> syns = synPorts(*wire, first);
        ASSERT_EQ(syns.size(), 3u);
        EXPECT_EQ(syns[2], "135");
        EXPECT_EQ(std::set<std::string>(syns.begin(), syns.begin() + 2), (std::set<std::string>{"88", "445"}));
    });
}

TEST(RouteCheck, APortListWithoutNumbersConnectsNowhere)
{
    inPrivateNetworkSandbox([] {
        ScopedList ports("dns.route.check.port", {"x"});
        const std::string name = randomLabel() + ".example.test";
        const std::vector<std::string> addresses = {randomLoopbackAddress(), randomLoopbackAddress()};
        const auto wire = test::settledCapture("tcp");
        HostentPtr entry = entryOf(name, addresses);
        storeHostRecord(name, entry, true);
        EXPECT_EQ(entry->addresses, std::vector<std::string>{addresses[0]});
        EXPECT_TRUE(wire->fields({"tcp.dstport"}, "tcp.flags.syn == 1").empty());
    });
}

TEST(RouteCheck, OneAddressIsNotProbed)
{
    inPrivateNetworkSandbox([] {
        const std::string name = randomLabel() + ".example.test";
        const std::string address = randomLoopbackAddress();
        const auto wire = test::settledCapture("tcp");
        storeHostRecord(name, entryOf(name, {address}), true);
        EXPECT_EQ(cachedAddresses(name), std::vector<std::string>{address});
        EXPECT_TRUE(wire->fields({"tcp.dstport"}, "tcp.flags.syn == 1").empty());
    });
}

}  // namespace
}  // namespace vexo
