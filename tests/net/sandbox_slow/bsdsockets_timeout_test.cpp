// A BSDSockets connect that waits out its time-out against a dropped port.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "net/bsdsockets.h"
#include "tests/support/netenv.h"
#include "tests/support/nftdrop.h"
#include "tests/support/sandbox.h"
#include "runtime/error_util.h"

using namespace vexo;

TEST(BSDSocketsTimeout, ConnectTimeOutIs62AndLeavesTheSocketClosed)
{
    vexo::test::Sandbox sb;
    sb.privateNetwork().run([] {
        const std::string ip = vexo::test::randomLoopbackAddress();
        vexo::test::NftDrop drop;
        drop.dropInput(ip, 445);
        BSDSockets s;
        s.connectTimeout = 1;
        NetAddr a;
        a.init(NetAddr::IPV4, ip + ":445");
        try {
            s.connect(a, SOCK_STREAM);
            ADD_FAILURE() << "connected";
        } catch (const BSDSocketsException& e) {
            EXPECT_EQ(std::string(e.what()), "BSDSockets::connect - connection to " + ip + " failed.: Timer expired");
            EXPECT_EQ(e.rc(), 62);
        }
        EXPECT_EQ(s.fd, -1);
        EXPECT_TRUE(s.isClosed());
    });
}
