// A domain that gives no DNS query is an error of the run: no server is
// probed or blamed for it, although a working server is configured.
#include <gtest/gtest.h>

#include <string>

#include "hostprobe/check_groups.h"
#include "hostprobe/dns_server_checks.h"
#include "runtime/error_util.h"
#include "tests/hostprobe/net/net_fixture.h"
#include "tests/hostprobe/net/net_test_util.h"
#include "tests/support/dnsmasq.h"
#include "tests/support/sandbox.h"

namespace vexo::test {
namespace {

class DnsQueryNameSandbox : public NetCheckTest {};

TEST_F(DnsQueryNameSandbox, NameWithoutAQueryBlamesNoServer) {
    for (const std::string& domain : {std::string(64, 'a') + ".test", std::string(254, 'a')}) {
        Sandbox sandbox;
        sandbox.privateNetwork();
        sandbox.run([&] {
            Dnsmasq dns;
            dns.hostRecord("example.test", {"10.1.2.3"});
            dns.start();
            putFile("/etc/resolv.conf", "nameserver " + dns.address() + "\n");
            useConfiguration("");
            options().domain = domain;

            LogCapture log;
            EXPECT_THROW(checkDnsHealth(), BadDataException) << domain.size();
            EXPECT_TRUE(keptResults.empty()) << keptResults.front().id;
            EXPECT_TRUE(dnsServerTable.empty());
            EXPECT_EQ(log.text(), "");
        });
    }
}

}  // namespace
}  // namespace vexo::test
