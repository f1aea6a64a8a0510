// The provider factory builds every type it knows, the Kerberos ones on a
// machine cache the GSS library takes, and says on its DEBUG line what it
// was given: "<NULL>" for an absent string, the key's address, never the
// key.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "msrpc/rpcsec.h"
#include "msrpc/rpcsec_factory.h"
#include "runtime/log.h"
#include "tests/msrpc/support/joined_client.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"

namespace rpcsec_factory_unit {

using vexo::test::RecordCapture;

TEST(RpcSecFactoryBuilds, EveryTypeItKnows)
{
    vexo::test::runInChild([] {
        vexo::test::JoinedClient client;
        const std::string domain = "VEXOLAB";
        const std::string host = "CLIENT";
        const std::string key = "0123456789abcdef";
        const std::string server = "dc1.vexolab.test";
        const std::string cache = client.cacheName();
        struct Row {
            int32_t type;
            const char* name;
        };
        for (const Row& row : {Row{0, "No Authentication"}, Row{10, "NTLM"}, Row{68, "NetLogon (aka SChannel)"},
                               Row{16, "Kerberos"}, Row{9, "SPNEGO"}}) {
            SCOPED_TRACE(row.type);
            const auto provider = vexo::NewRpcSec(row.type, &domain, &host, &key, 0x01000000, &server, &cache);
            ASSERT_TRUE(provider);
            EXPECT_EQ(provider->getRpcSecType(), row.type);
            EXPECT_EQ(provider->providerName(), row.name);
        }
    });
}

TEST(RpcSecFactoryBuilds, TheDebugLineNamesWhatWasGivenButNeverTheKey)
{
    // The NTLM provider reads the machine's settings.
    vexo::test::runInChild([] {
        vexo::test::JoinedClient client;
        RecordCapture capture("smb.rpc.rpcsec");
        const std::string domain = "VEXOLAB";
        const std::string host = "CLIENT";
        const std::string key = "0123456789abcdef";
        vexo::NewRpcSec(10, &domain, &host, nullptr, 0x20, nullptr, nullptr);
        vexo::NewRpcSec(68, &domain, &host, &key, 0x01000000, nullptr, nullptr);
        const auto lines = RecordCapture::matching("NewRpcSec: ");
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find("NewRpcSec: type=10 domain=VEXOLAB host=CLIENT sessKey=(nil) negFlags=20 "
                                "server=<NULL> ccachename=<NULL>"),
                  std::string::npos)
            << lines[0];
        char address[32];
        std::snprintf(address, sizeof address, "%p", static_cast<const void*>(&key));
        EXPECT_NE(lines[1].find(std::string("type=68 domain=VEXOLAB host=CLIENT sessKey=") + address +
                                " negFlags=1000000 server=<NULL>"),
                  std::string::npos)
            << lines[1];
        for (const std::string& line : RecordCapture::take())
            EXPECT_EQ(line.find(key), std::string::npos) << line;
    });
}

}  // namespace rpcsec_factory_unit
