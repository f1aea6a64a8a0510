// "VIROV", the address lookup of one controller, against dnsmasq servers in
// a private network: through the run's resolver, then through the other
// usable servers in order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hostprobe/check_options.h"
#include "hostprobe/dc_probes.h"
#include "hostprobe/dc_records.h"
#include "hostprobe/dns_server_checks.h"
#include "net/dnsutil_looker.h"
#include "runtime/properties.h"
#include "tests/hostprobe/net/net_fixture.h"
#include "tests/support/dnsmasq.h"
#include "tests/support/netenv.h"
#include "tests/support/sandbox.h"

namespace vexo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

const char NAME[] = "dc7.vexolab.test";

class ProbesLookup : public NetCheckTest {
protected:
    void inPrivateNetwork(const std::function<void()>& body) {
        Sandbox sandbox;
        sandbox.privateNetwork().seed(Properties::CONFIG_PATH, "");
        sandbox.run([&] {
            Props(false, true);
            body();
        });
    }

    // A usable server of the run, as the network checks leave it.
    DnsServerInfo& goodServer(const std::string& address) {
        DnsServerInfo& server = dnsServerTable[address];
        server.address = address;
        options().goodDnsServers.push_back(&server);
        return server;
    }

    const vexo::Test& virov() {
        EXPECT_EQ(keptResults.size(), 1u);
        return keptResults.front();
    }
};

TEST_F(ProbesLookup, PreferredServerGivesTheAddressesInAnswerOrder) {
    inPrivateNetwork([&] {
        Dnsmasq dns;
        dns.hostRecord(NAME, {"10.9.0.1"}).hostRecord(NAME, {"10.9.0.2"}).start();
        options().dnsUdpClient = std::make_shared<NSLooker>(dns.address(), 10, false);
        DcRecord dc;
        dc.hostName = NAME;
        LogCapture log;
        lookupDcAddresses(dc);
        EXPECT_EQ(virov().description, std::string("DNS lookup of DC ") + NAME);
        EXPECT_EQ(virov().status, Pass);
        EXPECT_THAT(dc.addresses, ::testing::UnorderedElementsAre("10.9.0.1", "10.9.0.2"));
        EXPECT_EQ(dc.status, DC_STATUS_NOT_PROBED);
        EXPECT_EQ(log.text(), "");
    });
}

// The preferred server knows nothing; the first other server cannot be
// asked, the second answers and stays the run's resolver.
TEST_F(ProbesLookup, OtherServersAreAskedInOrderUntilOneAnswers) {
    inPrivateNetwork([&] {
        Dnsmasq empty;
        empty.localZone("vexolab.test").start();
        Dnsmasq knowing;
        knowing.hostRecord(NAME, {"10.9.0.3"}).start();
        Dnsmasq unasked;
        unasked.hostRecord(NAME, {"10.9.0.4"}).start();
        const std::string closed = randomLoopbackAddress();
        options().dnsUdpClient = std::make_shared<NSLooker>(empty.address(), 10, false);
        goodServer(closed);
        goodServer(knowing.address());
        goodServer(unasked.address());
        DcRecord dc;
        dc.hostName = NAME;
        LogCapture log;
        lookupDcAddresses(dc);
        EXPECT_EQ(virov().status, Pass);
        EXPECT_THAT(dc.addresses, ElementsAre("10.9.0.3"));
        std::vector<std::string> lines = log.lines();
        ASSERT_EQ(lines.size(), 2u) << log.text();
        EXPECT_EQ(lines[0], "DC lookup failed via preferred DNS server");
        EXPECT_THAT(lines[1], StartsWith("error during lookup "));
        EXPECT_THAT(lines[1], ::testing::EndsWith(" via candidate DNS server " + closed));
        // The server that answered is the resolver from now on.
        DcRecord again;
        again.hostName = NAME;
        lookupDcAddresses(again);
        EXPECT_THAT(again.addresses, ElementsAre("10.9.0.3"));
        EXPECT_THAT(unasked.log(), ::testing::Not(::testing::HasSubstr(NAME)));
    });
}

// A server that answers without the name ends the walk as well.
TEST_F(ProbesLookup, NoAddressAnywhereWarnsAndMarksTheController) {
    inPrivateNetwork([&] {
        Dnsmasq empty;
        empty.localZone("vexolab.test").start();
        Dnsmasq knowing;
        knowing.hostRecord(NAME, {"10.9.0.5"}).start();
        goodServer(empty.address());
        goodServer(knowing.address());
        DcRecord dc;
        dc.hostName = NAME;
        LogCapture log;
        lookupDcAddresses(dc);
        EXPECT_EQ(virov().status, Warning);
        EXPECT_THAT(virov().comments, ElementsAre(std::string("Cannot resolve the IP address for ") + NAME + "."));
        EXPECT_THAT(dc.addresses, IsEmpty());
        EXPECT_EQ(dc.status, DC_STATUS_FAILED);
        EXPECT_THAT(log.lines(), ElementsAre("dns lookup failed"));
        EXPECT_THAT(knowing.log(), ::testing::Not(::testing::HasSubstr(NAME)));
    });
}

}  // namespace
}  // namespace vexo::test
