// Probes that wait out their time-out against nft-dropped ports.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/net/net_listener.h"
#include "tests/support/netenv.h"
#include "tests/support/nftdrop.h"
#include "tests/support/sandbox.h"
#include "net/connectutil.h"
#include "runtime/properties.h"
#include "runtime/time_util.h"
#include "runtime/unique_fd.h"

using namespace vexo;
using vexo::test::NftDrop;
using vexo::test::Sandbox;
using vexo::test::TestListener;

TEST(ConnectUtilTimeout, DroppedPortTimesOutAfterTheWholeSecondsRecordUnchanged)
{
    Sandbox sb;
    sb.privateNetwork().run([] {
        const std::string ip = vexo::test::randomLoopbackAddress();
        NftDrop drop;
        drop.dropInput(ip, 445);
        UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_in sa = vexo::test::ipv4Address(ip, 445);
        timeval tv{2, 0};
        const double start = currentTimeSecs();
        EXPECT_EQ(connectWithTimeout(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof(sa), &tv), 62);
        const double spent = elapsedSecs(start);
        EXPECT_GE(spent, 1.9);
        EXPECT_LT(spent, 3.0);
        EXPECT_EQ(tv.tv_sec, 2);
        EXPECT_EQ(tv.tv_usec, 0);
    });
}

TEST(ConnectUtilTimeout, GoodPortsWithADroppedPortEndWith110)
{
    Sandbox sb;
    sb.privateNetwork().seed("/etc/tolvenor/tolvenor.conf", "log.util.io.connectutil: DEBUG\n").run([] {
        Props();
        Sandbox::syslog().drain();
        const std::string ip = vexo::test::randomLoopbackAddress();
        TestListener a(ip, 389);
        TestListener b(ip, 445);
        NftDrop drop;
        drop.dropInput(ip, 88);
        std::vector<int> good;
        const double start = currentTimeSecs();
        CheckGoodPort(ip, {389, 88, 445}, timeval{1, 0}, good);
        EXPECT_GE(elapsedSecs(start), 0.9);
        EXPECT_EQ(good, (std::vector<int>{389, 445}));
        std::vector<std::string> records;
        while (std::optional<std::string> d = Sandbox::syslog().next()) {
            if (d->find("util.io.connectutil") == std::string::npos)
                continue;
            records.push_back(*d);
            if (d->find("Complete port check") != std::string::npos)
                break;
        }
        ASSERT_FALSE(records.empty());
        EXPECT_NE(records.back().find("Complete port check in "), std::string::npos) << records.back();
        EXPECT_NE(records.back().find(" seconds: errno=110 (Connection timed out)"), std::string::npos)
            << records.back();
        bool timedOut88 = false;
        for (const auto& r : records)
            timedOut88 = timedOut88 || r.find("Connect to " + ip + ":88 timed out (") != std::string::npos;
        EXPECT_TRUE(timedOut88);
    });
}
