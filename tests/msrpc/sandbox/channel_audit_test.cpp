// The audit records of NETLOGON channels as the machine's syslog receives
// them, in a sandbox whose "/dev/log" the test reads: one "Trusted path
// granted" record per channel opened (a session's own, opened twice; the
// cached channel and its replacement), one "Trusted path denied" record
// with the failure's text for a channel the DC refuses. The DC is a double
// behind the SMB client's scripted sockets; the machine is CLIENT$ of
// vexolab.test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msrpc/netlogon.h"
#include "msrpc/rpcwrap.h"
#include "msrpc/smbsession.h"
#include "runtime/properties.h"
#include "tests/msrpc/support/channel_scope.h"
#include "tests/msrpc/support/joined_client.h"
#include "tests/msrpc/support/pipe_dc.h"
#include "tests/msrpc/support/rpc_outcome.h"
#include "tests/msrpc/support/syslog_audit.h"
#include "tests/runtime/scoped_key.h"
#include "tests/support/sandbox.h"

namespace channel_audit {

using vexo::test::JoinedClient;
using vexo::test::PipeDc;
using vexo::test::Sandbox;
using vexo::test::ScopedKey;
using vexo::test::syslogAuditRecords;
using vexo::test::trustedPathRecord;

void inSandbox(const std::function<void()>& body)
{
    Sandbox sb;
    sb.hostname("client").privateNetwork().seed("/etc/tolvenor/tolvenor.conf", "# defaults\n");
    sb.run([&] {
        vexo::Props();
        Sandbox::syslog().drain();
        body();
    });
}

std::string grantedRecord()
{
    return trustedPathRecord("2700|Trusted path granted|5", "client$",
                             "vorantisEventID=23700 ZQSessID=N/A ZQInst=N/A status=GRANTED server=dc1.vexolab.test");
}

TEST(ChannelAudit, ASessionsChannelIsGrantedOnceAndARefusedOneDenied)
{
    inSandbox([] {
        ScopedKey type(vexo::SmbSession::TYPE_KEY, "0");
        vexo::test::ClientAtDc rig;
        vexo::SamLogonParams& params = rig.params;
        {
            vexo::OpenNetLogon session(params);
            session.openSecureChannel(params);
            session.openSecureChannel(params);
        }
        const auto granted = syslogAuditRecords();
        EXPECT_EQ(granted, std::vector<std::string>{grantedRecord()});

        // The DC holds another key for the machine.
        rig.world.dc.machineKey = std::string(16, '\x42');
        vexo::OpenNetLogon session(params);
        const auto refused = vexo::test::rpcOutcome([&] { session.openSecureChannel(params); });
        ASSERT_FALSE(refused.ok);
        ASSERT_EQ(refused.text.find_first_of("=\\|\n"), std::string::npos) << refused.text;
        EXPECT_EQ(refused.text.rfind("NetLogon::authenticate failed", 0), 0u) << refused.text;
        EXPECT_EQ(syslogAuditRecords(),
                  std::vector<std::string>{trustedPathRecord(
                      "2701|Trusted path denied|5", "client$",
                      "vorantisEventID=23701 ZQSessID=N/A ZQInst=N/A status=DENIED server=dc1.vexolab.test reason=" +
                          refused.text)});
    });
}

TEST(ChannelAudit, EveryCachedChannelOpenedIsGranted)
{
    inSandbox([] {
        JoinedClient client;
        vexo::test::DomainAgent agent;
        ScopedKey type(vexo::SmbSession::TYPE_KEY, "0");
        PipeDc world;
        world.dc.machineKey = client.ntHash();
        vexo::test::ChannelScope scope;
        std::string key;
        std::string validation;
        for (int round = 0; round < 2; ++round) {
            for (int call = 0; call < 3; ++call)
                EXPECT_EQ(vexo::NetLogonSamLogon("alice", std::string(8, 'c'), std::string(24, 'r'), "", 0, key,
                                                 validation),
                          0u);
            vexo::ReleaseNetLogonConnection(true);
        }
        EXPECT_EQ(syslogAuditRecords(), std::vector<std::string>(2, grantedRecord()));
    });
}

}  // namespace channel_audit
