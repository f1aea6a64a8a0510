// Controller selection against fake controllers on a private network: what
// each controller receives (its request logs) for the sweep patterns, the
// dead-record cache, the try limit, the failure ordering, the refresh walk
// and the background reload, and what reaches the saved lists.
#include "tests/net/fake_controller.h"
#include "tests/support/sandbox.h"
#include "tests/util/record_capture.h"
#include "util/netclock.h"
#include "util/netstate.h"
#include "util/properties.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vexo {
namespace {

using test::FakeController;
using test::FakeControllerSpec;

const char* const kDomain = "example.test";

// The controllers' names and addresses are fixed before the sandbox starts,
// so the hosts file and the service list can name them.
struct Planned {
    std::vector<FakeControllerSpec> specs;

    Planned& add(const std::string& label, double delay = 0.0, uint32_t flags = 0x1FD)
    {
        FakeControllerSpec spec;
        spec.name = label + "." + kDomain;
        spec.domain = kDomain;
        spec.flags = flags;
        spec.delay = delay;
        spec.address = test::randomLoopbackAddress();
        specs.push_back(spec);
        return *this;
    }

    std::string names() const
    {
        std::string text;
        for (const auto& s : specs)
            text += (text.empty() ? "" : " ") + s.name;
        return text;
    }

    // A sandbox whose hosts file and "dns.dc.<domain>" name the controllers;
    // the DNS server listed answers nothing.
    test::Sandbox sandbox(const std::string& conf = "") const
    {
        std::string hosts = "127.0.0.1 localhost\n";
        for (const auto& s : specs)
            hosts += s.address + " " + s.name + "\n";
        test::Sandbox sb;
        sb.privateNetwork()
            .seed("/etc/hosts", hosts)
            .seed("/etc/tolvenor/tolvenor.conf",
                  "dns.servers: 127.0.0.99\nagentrix.tcp.connect.timeout: 2\ndns.dc." + std::string(kDomain) + ": " +
                      names() + "\n" + conf)
            .seedDir("/var/tolvenor", 0755);
        return sb;
    }

    std::vector<std::unique_ptr<FakeController>> start() const
    {
        std::vector<std::unique_ptr<FakeController>> running;
        for (const auto& s : specs)
            running.push_back(std::make_unique<FakeController>(s));
        return running;
    }
};

std::string hostsOf(const SrvEntryList& list)
{
    std::string text;
    for (const auto& e : list)
        text += (text.empty() ? "" : " ") + e.host;
    return text;
}

std::vector<std::size_t> pingCounts(const std::vector<std::unique_ptr<FakeController>>& dcs)
{
    std::vector<std::size_t> counts;
    for (const auto& dc : dcs)
        counts.push_back(dc->pingCount());
    return counts;
}

// The "Domain Controllers" block of the report for one controller, up to
// the next one.
std::string reportOf(const std::string& name)
{
    const std::string report = NetworkState::dumpState();
    const std::size_t at = report.find(" " + name + " (");
    if (at == std::string::npos)
        return "";
    const std::size_t next = report.find("\n ", at + 1);
    return report.substr(at, next == std::string::npos ? std::string::npos : next + 1 - at);
}

TEST(NetstateFakeDC, FastPatternStopsAtTheFirstAnswer)
{
    Planned plan;
    plan.add("dc1", 0.3).add("dc2", 0.05).add("dc3", 0.05);
    plan.sandbox().run([&] {
        const auto dcs = plan.start();
        SrvEntryList result;
        NetworkState::getDCsForDomain(kDomain, SERVICE_LDAP, result, 0, false);
        EXPECT_EQ(hostsOf(result), "dc2.example.test");
        EXPECT_EQ(pingCounts(dcs), (std::vector<std::size_t>{1, 1, 0}));
        EXPECT_NE(reportOf("dc1.example.test").find("\tstate:\tdown\n"), std::string::npos) << NetworkState::dumpState();
        EXPECT_NE(reportOf("dc2.example.test").find("\tstate:\tup\n"), std::string::npos);
        EXPECT_EQ(reportOf("dc3.example.test"), "");
    });
}

}  // namespace
}  // namespace vexo
