// The cached NETLOGON channel over a DC double behind the SMB client's
// scripted sockets, as CLIENT$ of vexolab.test with a keytab of its own,
// the controllers named by the test and a clock it sets: which logon
// statuses are sent again on a new channel and count against the DC, the
// channel kept or closed between calls, its ageing, a set-up the DC does
// not support, no controller at all, and the background retry that brings
// the channel back. Each case runs in a child: the channel, its cache
// period and the DC statistics are process-wide.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "credapi/syshealth.h"
#include "discovery/netstate.h"
#include "msrpc/netlogon.h"
#include "msrpc/rpcwrap.h"
#include "msrpc/smbsession.h"
#include "runtime/error_util.h"
#include "tests/msrpc/support/channel_scope.h"
#include "tests/msrpc/support/joined_client.h"
#include "tests/msrpc/support/pipe_dc.h"
#include "tests/msrpc/support/rpc_outcome.h"
#include "tests/objecthelper/support/main_queue.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"
#include "tests/support/child.h"

namespace rpcwrap_channel {

using vexo::test::ChannelScope;
using vexo::test::JoinedClient;
using vexo::test::PipeDc;
using vexo::test::rpcOutcome;
using vexo::test::ScopedKey;

constexpr const char* kDc = "dc1.vexolab.test";

// A joined client whose channel reaches the DC double: unauthenticated RPC
// on the pipes (provider 0), the double knowing the machine's key.
struct Rig {
    JoinedClient client;
    vexo::test::DomainAgent agent;
    ScopedKey type{vexo::SmbSession::TYPE_KEY, "0"};
    PipeDc world;
    ChannelScope scope;

    Rig()
    {
        world.dc.machineKey = client.ntHash();
        vexo::ClearSystemHealth();
    }
    // A pass-through logon of alice.
    uint32_t logon()
    {
        std::string key;
        std::string validation;
        return vexo::NetLogonSamLogon("alice", std::string(8, 'c'), std::string(24, 'r'), "", 0, key, validation);
    }
    int failures() const { return vexo::NetworkState::getDCStat(kDc)->failures.load(); }
    int successes() const { return vexo::NetworkState::getDCStat(kDc)->successes.load(); }
};

// Which statuses are sent once more on a new channel: whatever is outside
// the benign list, never a user's own verdict.
TEST(RpcWrapChannel, TheBenignListDecidesWhatIsSentAgain)
{
    struct Row {
        const char* list;  // nullptr: the default list
        std::deque<uint32_t> statuses;
        uint32_t result;
        size_t logons;
        size_t setUps;
        int reported;
    };
    const Row rows[] = {
        {nullptr, {0}, 0, 1, 1, 0},
        {nullptr, {0xC000006A}, 0xC000006A, 1, 1, 0},
        {nullptr, {0xC000006D}, 0xC000006D, 1, 1, 0},
        {nullptr, {0xC0000064}, 0xC0000064, 1, 1, 0},
        // A configured list that omits the verdicts still never resends them.
        {"0xC0000001", {0xC000006A}, 0xC000006A, 1, 1, 0},
        {"0xC0000001", {0xC000006D}, 0xC000006D, 1, 1, 0},
        {"0xC0000001", {0xC0000193}, 0xC0000193, 1, 1, 0},
        // A failure of the channel: the DC reported, a new channel, one resend.
        {nullptr, {0xC0000001, 0}, 0, 2, 2, 1},
        {nullptr, {0xC0000001, 0xC0000001}, 0xC0000001, 2, 2, 2},
        // The configured list replaces the default for other statuses.
        {"0xC0000234", {0xC0000064, 0}, 0, 2, 2, 1},
        {"0xC0000001", {0xC0000001}, 0xC0000001, 1, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.statuses.front() << " list "
                                        << (row.list != nullptr ? row.list : "default"));
        vexo::test::runInChild([&] {
            Rig rig;
            std::unique_ptr<ScopedKey> list;
            if (row.list != nullptr)
                list = std::make_unique<ScopedKey>(vexo::NETLOGON_BENIGN_ERRORS_KEY, row.list);
            rig.world.logonStatuses = row.statuses;
            EXPECT_EQ(rig.logon(), row.result);
            EXPECT_EQ(rig.world.logons.size(), row.logons);
            EXPECT_EQ(rig.world.authentications(), row.setUps);
            EXPECT_EQ(rig.failures(), row.reported);
            EXPECT_EQ(rig.successes(), static_cast<int>(row.setUps));
            EXPECT_TRUE(vexo::isCachedChannelEstablished());
            EXPECT_EQ(rig.scope.domains, std::vector<std::string>(row.setUps, "VEXOLAB.TEST"));
        });
    }
}

// The PAC check (a generic logon) also leaves the channel alone for a
// malformed message, an unknown user and a logon failure, whatever the
// configured list says.
TEST(RpcWrapChannel, ThePacChecksOwnRefusalsAreNotSentAgain)
{
    struct Row {
        uint32_t status;
        size_t logons;
        int reported;
    };
    for (const Row& row : {Row{0xC000000D, 1, 0}, Row{0xC0000064, 1, 0}, Row{0xC000006D, 1, 0},
                           Row{0xC0000001, 2, 2}}) {
        SCOPED_TRACE(testing::Message() << std::hex << row.status);
        vexo::test::runInChild([&] {
            Rig rig;
            ScopedKey list(vexo::NETLOGON_BENIGN_ERRORS_KEY, "0xC0000234");
            rig.world.logonStatus = row.status;
            EXPECT_EQ(vexo::NetLogonValidatePac("VEXOLAB", "message"), row.status);
            EXPECT_EQ(rig.world.logons.size(), row.logons);
            for (const PipeDc::Logon& logon : rig.world.logons)
                EXPECT_EQ(logon.level, 4);
            EXPECT_EQ(rig.world.authentications(), row.logons);
            EXPECT_EQ(rig.failures(), row.reported);
        });
    }
}

TEST(RpcWrapChannel, TheChannelStaysBetweenCallsUnlessConfiguredNotTo)
{
    struct Row {
        const char* value;  // nullptr: unset
        bool kept;
    };
    for (const Row& row : {Row{nullptr, true}, Row{"True", true}, Row{"FALSE", false}, Row{"0", false}}) {
        SCOPED_TRACE(row.value != nullptr ? row.value : "unset");
        vexo::test::runInChild([&] {
            Rig rig;
            std::unique_ptr<ScopedKey> kept;
            if (row.value != nullptr)
                kept = std::make_unique<ScopedKey>(vexo::NETLOGON_CACHE_CONNECTION_KEY, row.value);
            for (int call = 0; call < 3; ++call) {
                EXPECT_EQ(rig.logon(), 0u);
                EXPECT_EQ(vexo::isCachedChannelEstablished(), row.kept);
            }
            EXPECT_EQ(rig.world.authentications(), row.kept ? 1u : 3u);
            EXPECT_EQ(rig.world.pipesOpened, row.kept ? 1 : 3);
            // A channel not kept is closed: its pipe and its SMB session.
            EXPECT_EQ(rig.world.pipesClosed, row.kept ? 0 : 3);
        });
    }
}

// "agentrix.netlogon.cache.conn.timeout" 600: the first use starts the
// period, a call 601 s later replaces the channel once, and the period
// starts again at the call after that.
TEST(RpcWrapChannel, AnAgedChannelIsReplacedOnceAndThePeriodStartsAgain)
{
    vexo::test::runInChild([] {
        Rig rig;
        ScopedKey limit(vexo::NETLOGON_CACHE_TIMEOUT_KEY, "600");
        const time_t start = rig.scope.now;
        struct Step {
            time_t at;
            size_t setUps;
        };
        std::shared_ptr<vexo::NetLogon> before;
        size_t setUps = 0;
        for (const Step& step : {Step{0, 1}, Step{600, 1}, Step{601, 2}, Step{602, 2}, Step{1202, 2},
                                 Step{1203, 3}, Step{1204, 3}}) {
            SCOPED_TRACE(step.at);
            rig.scope.now = start + step.at;
            EXPECT_EQ(rig.logon(), 0u);
            EXPECT_EQ(rig.world.authentications(), step.setUps);
            const std::shared_ptr<vexo::NetLogon> channel = vexo::PeekCachedNetLogon();
            ASSERT_TRUE(channel);
            if (before && step.setUps > setUps) {
                EXPECT_NE(channel, before);
                // The peeked client of the replaced channel is still there
                // for its holder.
                EXPECT_EQ(before->logonServer(), std::string("\\\\") + kDc);
            } else if (before) {
                EXPECT_EQ(channel, before);
            }
            before = channel;
            setUps = step.setUps;
        }
        EXPECT_EQ(rig.failures(), 0);
    });
}

// A set-up refused as not supported (the FIPS case) is not tried a second
// time and does not count against the DC; any other set-up failure is tried
// twice and reported twice. Both leave "SMB" unhealthy with the operation.
TEST(RpcWrapChannel, ANotSupportedSetUpIsNeitherRetriedNorReported)
{
    struct Row {
        uint32_t fault;
        size_t challenges;
        int reported;
    };
    for (const Row& row : {Row{0xC00000BB, 1, 0}, Row{0xC0000001, 2, 2}}) {
        SCOPED_TRACE(testing::Message() << std::hex << row.fault);
        vexo::test::runInChild([&] {
            Rig rig;
            rig.world.dc.challengeFault = row.fault;
            const auto outcome = rpcOutcome([] { vexo::GetCachedNetLogon(false); });
            EXPECT_EQ(outcome.code, row.fault);
            EXPECT_EQ(outcome.text.rfind("Get Netlogon Secure Channel failed", 0), 0u) << outcome.text;
            EXPECT_EQ(rig.world.opnums, std::vector<uint16_t>(row.challenges, 4));
            EXPECT_EQ(rig.failures(), row.reported);
            EXPECT_EQ(rig.successes(), 0);
            EXPECT_FALSE(vexo::isCachedChannelEstablished());
            const std::string health = vexo::DumpSystemHealth();
            EXPECT_NE(health.find("LastOperation:\tNetlogon Secure Channel Setup"), std::string::npos) << health;
            // The PAC check answers the set-up's status.
            EXPECT_EQ(vexo::NetLogonValidatePac("VEXOLAB", "message"), row.fault);
        });
    }
}

TEST(RpcWrapChannel, WithoutAControllerThePacCheckAnswers1311)
{
    vexo::test::runInChild([] {
        Rig rig;
        rig.scope.dcs.clear();
        EXPECT_EQ(vexo::NetLogonValidatePac("VEXOLAB", "message"), 1311u);
        const auto outcome = rpcOutcome([] { vexo::GetCachedNetLogon(false); });
        EXPECT_EQ(outcome.code, 1311u);
        EXPECT_EQ(outcome.text.rfind("Get Netlogon Secure Channel failed", 0), 0u) << outcome.text;
        EXPECT_EQ(rig.world.script->socketsMade, 0);
        EXPECT_EQ(rig.failures(), 0);
        // Found again: the channel comes up and the PAC check passes.
        rig.scope.dcs = {kDc};
        EXPECT_EQ(vexo::NetLogonValidatePac("VEXOLAB", "message"), 0u);
        ASSERT_EQ(rig.world.logons.size(), 1u);
        EXPECT_EQ(rig.world.logons[0].level, 4);
        EXPECT_TRUE(vexo::IsSubSystemHealthy("SMB"));
    });
}

// A DC that refuses the machine for a while: the logon raises the set-up's
// failure, one retry is posted on "bg-MAIN" however often it fails, and the
// posted retry brings the channel back once the DC accepts.
TEST(RpcWrapChannel, TheBackgroundRetryBringsTheChannelBack)
{
    vexo::test::runInChild([] {
        Rig rig;
        vexo::test::MainQueueScope queue;
        ScopedKey retry(vexo::NETLOGON_RETRY_KEY, "5m");
        rig.world.dc.authenticateStatus = {0xC0000022, 0xC0000022, 0xC0000022, 0xC0000022, 0};
        for (int call = 0; call < 2; ++call) {
            const auto outcome = rpcOutcome([&] { rig.logon(); });
            EXPECT_EQ(outcome.code, 0xC000018Du);
            EXPECT_EQ(outcome.text.rfind("Get Netlogon Secure Channel failed", 0), 0u) << outcome.text;
        }
        EXPECT_TRUE(rig.world.logons.empty());
        EXPECT_EQ(rig.failures(), 4);
        EXPECT_FALSE(vexo::IsSubSystemHealthy("SMB"));
        const auto tasks = queue.queue->tasks();
        ASSERT_EQ(tasks.size(), 1u);
        EXPECT_EQ(tasks[0].first, "NetLogonRetryConnect");

        vexo::test::RecordCapture capture("smb.rpc.rpcwrap");
        queue.queue->runFirstNow();
        EXPECT_TRUE(vexo::isCachedChannelEstablished());
        EXPECT_TRUE(vexo::IsSubSystemHealthy("SMB"));
        EXPECT_EQ(vexo::test::RecordCapture::count("NetLogon retry connect success"), 1u);
        EXPECT_TRUE(queue.queue->tasks().empty());
        EXPECT_EQ(rig.logon(), 0u);
        EXPECT_EQ(rig.world.authentications(), 5u);
    });
}

}  // namespace rpcwrap_channel
