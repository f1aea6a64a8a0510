// RPC sessions over a DC double behind the SMB client's scripted sockets
// (an SMB 3 server per connection, unauthenticated DCE/RPC on its pipes,
// the NETLOGON side of a DC): the provider each configured number builds,
// a missing parameter stopping before any traffic, the health of "SMB"
// after a failed and a good connect, binds and secure channels made once,
// the audit records of an opened and a refused channel, and the close of a
// session whose server has gone away.
#include <gtest/gtest.h>

#include <string>

#include "credapi/syshealth.h"
#include "msrpc/netlogon.h"
#include "msrpc/rpcparams.h"
#include "msrpc/rpcsec.h"
#include "msrpc/smbsession.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "tests/msrpc/support/joined_client.h"
#include "tests/msrpc/support/pipe_dc.h"
#include "tests/msrpc/support/rpc_outcome.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"
#include "tests/support/child.h"

namespace smbsession_unit {

using vexo::test::fillClientParams;
using vexo::test::ClientAtDc;
using vexo::test::PipeDc;
using vexo::test::RecordCapture;
using vexo::test::rpcOutcome;
using vexo::test::ScopedKey;

// The audit records of one event written so far.
std::vector<std::string> auditRecords(uint32_t event)
{
    return RecordCapture::matching("AUDIT_TRAIL|Vorantis Suite|Trusted Path|1.0|" + std::to_string(event) + "|");
}

// The audit records name the machine account by the stored short name.
class SmbSessionOverDoubles : public ::testing::Test {
    ScopedKey m_host{"kset.prew2k.host", "CLIENT"};
};

TEST_F(SmbSessionOverDoubles, EachConfiguredNumberBuildsItsProvider)
{
    struct Row {
        const char* value;  // nullptr: the key absent
        int32_t type;
        int pipes;  // the secure channel's "\NetLogon" during construction
    };
    vexo::test::runInChild([] {
        for (const Row& row : {Row{nullptr, 16, 0}, Row{"1", 10, 0}, Row{"2", 68, 1}, Row{"0", 0, 0},
                               Row{"x", 0, 0}}) {
            SCOPED_TRACE(row.value != nullptr ? row.value : "absent");
            ClientAtDc rig;
            std::unique_ptr<ScopedKey> key;
            if (row.value != nullptr)
                key = std::make_unique<ScopedKey>(vexo::SmbSession::TYPE_KEY, row.value);
            vexo::ClearSystemHealth();
            rig.params.credCacheName = rig.client.cacheName();
            vexo::SmbSession session(rig.params);
            EXPECT_TRUE(session.connected());
            EXPECT_EQ(session.rpcSecType(), row.type);
            ASSERT_TRUE(session.rpcSec());
            EXPECT_EQ(session.rpcSec()->getRpcSecType(), row.type);
            EXPECT_EQ(rig.world.pipesOpened, row.pipes);
            EXPECT_EQ(rig.world.authentications(), static_cast<size_t>(row.pipes));
            EXPECT_TRUE(vexo::IsSubSystemHealthy("SMB"));
        }
    });
}

TEST_F(SmbSessionOverDoubles, AMissingCacheNameStopsBeforeAnyTraffic)
{
    PipeDc world;
    vexo::ClearSystemHealth();
    vexo::SamLogonParams params;
    fillClientParams(params, std::string(16, '\x11'));
    params.credCacheName.clear();
    const auto outcome = rpcOutcome([&] { vexo::SamSession session(params); });
    EXPECT_EQ(outcome.code, 0xC000000Du);
    EXPECT_EQ(outcome.text.rfind("RPCParams: Missing required parameter: credCacheName", 0), 0u) << outcome.text;
    EXPECT_EQ(world.script->socketsMade, 0);
    EXPECT_EQ(vexo::DumpSystemHealth().find("SMB"), std::string::npos);
}

TEST_F(SmbSessionOverDoubles, AFailedConnectIsRecordedAndTheNextGoodOneClearsIt)
{
    ScopedKey type(vexo::SmbSession::TYPE_KEY, "0");
    PipeDc world;
    vexo::ClearSystemHealth();
    vexo::SamLogonParams params;
    fillClientParams(params, std::string(16, '\x11'));
    world.script->onConnect = [] {
        throw vexo::BSDSocketsException(__FILE__, __LINE__, "BSDSockets::connect - Connection refused", 111);
    };
    try {
        vexo::SmbSession session(params);
        ADD_FAILURE() << "the session connected";
    } catch (const VEXOException& e) {
        const std::string health = vexo::DumpSystemHealth();
        EXPECT_FALSE(vexo::IsSubSystemHealthy("SMB"));
        EXPECT_NE(health.find("LastOperation:\tSMB Connect"), std::string::npos) << health;
    }
    world.script->onConnect = nullptr;
    vexo::SmbSession session(params);
    EXPECT_TRUE(session.connected());
    EXPECT_TRUE(vexo::IsSubSystemHealthy("SMB"));
}

TEST_F(SmbSessionOverDoubles, SamrIsBoundOnce)
{
    ScopedKey type(vexo::SmbSession::TYPE_KEY, "0");
    PipeDc world;
    vexo::SamLogonParams params;
    fillClientParams(params, std::string(16, '\x11'));
    vexo::SamSession session(params);
    EXPECT_EQ(world.pipesOpened, 0);
    session.bindPipe(params);
    session.bindPipe(params);
    EXPECT_EQ(world.pipesOpened, 1);
    EXPECT_EQ(world.binds, 1);
    EXPECT_TRUE(vexo::IsSubSystemHealthy("SMB"));
}

TEST_F(SmbSessionOverDoubles, TheSecureChannelIsSetUpOnceAndAudited)
{
    ScopedKey type(vexo::SmbSession::TYPE_KEY, "0");
    RecordCapture capture("smb.rpc.smbsession");
    PipeDc world;
    world.dc.machineKey = std::string(16, '\x11');
    vexo::SamLogonParams params;
    fillClientParams(params, world.dc.machineKey);
    vexo::OpenNetLogon session(params);
    session.openSecureChannel(params);
    session.openSecureChannel(params);
    EXPECT_TRUE(session.netlogon().loggedOn());
    EXPECT_EQ(session.netlogon().serverDnsName(), "dc1.vexolab.test");
    EXPECT_EQ(world.authentications(), 1u);
    EXPECT_EQ(world.pipesOpened, 1);
    // NetrServerAuthenticate3 (26), as the record's authLevel asks.
    EXPECT_EQ(world.opnums, (std::vector<uint16_t>{4, 26}));
    const auto opened = auditRecords(2700);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NE(opened[0].find("|user=client$ pid="), std::string::npos) << opened[0];
    EXPECT_NE(opened[0].find("status=GRANTED server=dc1.vexolab.test"), std::string::npos) << opened[0];
    EXPECT_TRUE(auditRecords(2701).empty());
}

// A DC that refuses the machine's credential once: event 2701 with the
// failure's text, "SMB" unhealthy, the channel logged off; the next
// openSecureChannel sets it up.
TEST_F(SmbSessionOverDoubles, ARefusedChannelIsAuditedAndTriedAgain)
{
    ScopedKey type(vexo::SmbSession::TYPE_KEY, "0");
    RecordCapture capture("smb.rpc.smbsession");
    PipeDc world;
    world.dc.machineKey = std::string(16, '\x11');
    world.dc.authenticateStatus = {0xC0000022, 0};
    vexo::ClearSystemHealth();
    vexo::SamLogonParams params;
    fillClientParams(params, world.dc.machineKey);
    vexo::OpenNetLogon session(params);
    const auto refused = rpcOutcome([&] { session.openSecureChannel(params); });
    EXPECT_EQ(refused.code, 0xC000018Du) << refused.text;
    EXPECT_EQ(refused.text.rfind("NetLogon::authenticate failed", 0), 0u) << refused.text;
    EXPECT_FALSE(session.netlogon().loggedOn());
    const std::string health = vexo::DumpSystemHealth();
    EXPECT_NE(health.find("LastOperation:\tOpen NetLogon Secure Channel"), std::string::npos) << health;
    const auto denied = auditRecords(2701);
    ASSERT_EQ(denied.size(), 1u);
    EXPECT_NE(denied[0].find("status=DENIED server=dc1.vexolab.test reason=NetLogon::authenticate failed"),
              std::string::npos)
        << denied[0];
    EXPECT_TRUE(auditRecords(2700).empty());

    session.openSecureChannel(params);
    EXPECT_TRUE(session.netlogon().loggedOn());
    EXPECT_EQ(world.authentications(), 2u);
    EXPECT_EQ(auditRecords(2700).size(), 1u);
    EXPECT_TRUE(vexo::IsSubSystemHealthy("SMB"));
}

// A session whose server has gone away while its secure channel's pipe was
// open: the close warns once and still ends the SMB connection.
TEST_F(SmbSessionOverDoubles, ClosingAfterTheServerWentAwayWarnsOnce)
{
    vexo::test::runInChild([] {
        ScopedKey type(vexo::SmbSession::TYPE_KEY, "2");
        ClientAtDc rig;
        PipeDc& world = rig.world;
        vexo::SmbSession session(rig.params);
        ASSERT_EQ(world.pipesOpened, 1);
        world.goAway();
        RecordCapture capture("smb.rpc.smbsession");
        session.close();
        EXPECT_FALSE(session.connected());
        EXPECT_EQ(world.pipesClosed, 0);
        session.close();
        EXPECT_EQ(RecordCapture::count("SmbSession::close: Failed to close connection.... "), 1u);
        // The connection's socket is closed all the same.
        ASSERT_FALSE(world.script->events.empty());
        EXPECT_EQ(world.script->events.back().rfind("close ", 0), 0u) << world.script->events.back();
    });
}

}  // namespace smbsession_unit
