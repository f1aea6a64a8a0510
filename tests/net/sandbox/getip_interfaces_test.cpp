// The interface list against veth pairs made inside the sandbox's own network
// namespace: selection bits, loopback, the growing request area.

#include "tests/support/netenv.h"
#include "tests/support/sandbox.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/wait_until.h"
#include "net/getip.h"
#include "net/inet.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <string>
#include <vector>

using vexo::GetIpv4Addresses;
using vexo::InterfaceAddr;
using vexo::test::runTool;
using vexo::test::Sandbox;

namespace {

// Runs the interface listing in a fresh private network namespace per test, where the links and
// addresses are made with the ip tool and the result is compared entry by entry. The tests that
// need a link first build the same veth pair, so the listing has one known candidate, and one of
// them later raises the peer to give it a carrier. A failed tool call is reported with its output,
// but the assertion leaves only the helper that made the call: the steps after it still run and
// may fail in turn.
void ip(const std::vector<std::string>& args, const std::string& input = "")
{
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    const vexo::test::ToolResult r = runTool(argv, input);
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

// A veth pair whose first end is up with one address; the peer stays down,
// so the first end is up but not running.
void vethUpNotRunning()
{
    ip({"link", "add", "vtest0", "type", "veth", "peer", "name", "vtest1"});
    ip({"addr", "add", "10.77.0.1/24", "dev", "vtest0"});
    ip({"link", "set", "vtest0", "up"});
}

std::vector<InterfaceAddr> list(int selection)
{
    std::vector<InterfaceAddr> out;
    GetIpv4Addresses(out, selection);
    return out;
}

TEST(GetIpv4Addresses, LoopbackAloneGivesNothing)
{
    Sandbox sb;
    sb.privateNetwork().run([] {
        // Selections 0 to 3 cover both bits, set alone, together and not at all, so no combination
        // may let loopback into the list.
        for (int selection = 0; selection <= 3; ++selection) {
            EXPECT_TRUE(list(selection).empty()) << selection;
        }
        EXPECT_FALSE(vexo::hasRunningIpv4Interface());
    });
}

TEST(GetIpv4Addresses, UpButNotRunning)
{
    Sandbox sb;
    sb.privateNetwork().run([] {
        vethUpNotRunning();
        struct Row {
            int selection;
            bool listed;
        };
        // The link is up without a carrier: 0, 1 and 3 list it, 2 alone does not. With both bits
        // set (3), being up is therefore enough.
        for (const Row row : {Row{0, true}, Row{1, true}, Row{2, false}, Row{3, true}}) {
            // Has to exist before the listing runs. The mask line is expected exactly once in each
            // listed row, so the count must start anew with each capture.
            vexo::test::RecordCapture capture("util.getip");
            const std::vector<InterfaceAddr> found = list(row.selection);
            // Must stop here on a wrong size, since found[0] is read below.
            ASSERT_EQ(found.size(), row.listed ? 1u : 0u) << row.selection;
            if (!row.listed) {
                continue;
            }
            const InterfaceAddr& item = found[0];
            EXPECT_EQ(item.name, "vtest0");
            EXPECT_NE(item.flags & IFF_UP, 0);
            EXPECT_EQ(item.flags & IFF_RUNNING, 0);
            EXPECT_EQ(vexo::ipv4ToString(static_cast<uint32_t>(item.addr)), "10.77.0.1");
            EXPECT_EQ(vexo::ipv4ToString(static_cast<uint32_t>(item.netmask)), "255.255.255.0");
            EXPECT_EQ(item.addrSock.family(), AF_INET);
            EXPECT_EQ(item.addrSock.toString(), "10.77.0.1");
            EXPECT_EQ(item.netmaskSock.toString(), "255.255.255.0");
            EXPECT_EQ(vexo::test::RecordCapture::count("Subnet mask set 255.255.255.0"), 1u);
        }
        EXPECT_FALSE(vexo::hasRunningIpv4Interface());
        // A veth end gets its carrier only when both ends are up, so raising the peer is what
        // makes vtest0 running.
        ip({"link", "set", "vtest1", "up"});
        // The pair's carrier (RUNNING) comes up a moment after the link.
        EXPECT_TRUE(vexo::test::spinUntil("a running IPv4 interface", [] { return vexo::hasRunningIpv4Interface(); }));
    });
}

TEST(GetIpv4Addresses, EntriesAlreadyInTheListStay)
{
    Sandbox sb;
    sb.privateNetwork().run([] {
        vethUpNotRunning();
        // One entry is there before the call, so a size of 2 with "kept" still first shows that
        // the call appends and does not clear.
        std::vector<InterfaceAddr> out(1);
        out[0].name = "kept";
        GetIpv4Addresses(out, 1);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].name, "kept");
        EXPECT_EQ(out[1].name, "vtest0");
    });
}

TEST(GetIpv4Addresses, MoreRecordsThanTheFirstAreaHolds)
{
    Sandbox sb;
    sb.privateNetwork().run([] {
        vethUpNotRunning();
        // 250 more addresses: 251 records of 40 bytes, beyond 8192 bytes.
        std::string batch;
        for (int i = 1; i <= 250; ++i) {
            batch += "addr add 10.78." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1) +
                     "/32 dev vtest0\n";
        }
        // One ip process takes all 250 commands from its standard input.
        ip({"-batch", "-"}, batch);
        const std::vector<InterfaceAddr> found = list(1);
        ASSERT_EQ(found.size(), 251u);
        EXPECT_EQ(vexo::ipv4ToString(static_cast<uint32_t>(found[0].addr)), "10.77.0.1");
        std::vector<std::string> texts;
        for (const InterfaceAddr& item : found) {
            texts.push_back(vexo::ipv4ToString(static_cast<uint32_t>(item.addr)));
        }
        // The last address of the batch and, below, its first. 8192 bytes hold only 204 whole
        // records of 40 bytes, so a list cut at the first area would lack entries from the tail.
        EXPECT_NE(std::find(texts.begin(), texts.end(), "10.78.1.51"), texts.end());
        EXPECT_NE(std::find(texts.begin(), texts.end(), "10.78.0.2"), texts.end());
    });
}

}  // namespace
