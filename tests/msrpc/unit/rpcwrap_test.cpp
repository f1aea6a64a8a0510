// The wrappers' policies without a DC: the benign-status list (the default
// one, a configured one, and the users' own verdicts that no list turns
// into channel failures), the cache period, the account lookup through the
// agent interface, the status of a failure, the failed set-up without an
// agent or a controller, and the session's provider choice.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <string>

#include "adobject/adobject.h"
#include "credapi/syshealth.h"
#include "msrpc/ntlmdomainmap.h"
#include "msrpc/rpc_agent.h"
#include "msrpc/rpcparams.h"
#include "msrpc/rpcwrap.h"
#include "msrpc/sam.h"
#include "msrpc/smbsession.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/ulkexcept.h"
#include "tests/msrpc/support/rpc_outcome.h"
#include "tests/objecthelper/support/main_queue.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"
#include "tests/support/child.h"
#include "tests/support/netenv.h"

namespace rpcwrap_unit {

using vexo::test::rpcOutcome;
using vexo::test::ScopedKey;

TEST(RpcWrap, TheDefaultBenignListHoldsTheUsersVerdicts)
{
    struct Row {
        uint32_t status;
        bool benign;
    };
    for (const Row& row : {Row{0xC0000064, true}, Row{0xC000006A, true}, Row{0xC000006D, true},
                           Row{0xC0000193, true}, Row{0xC0000234, true}, Row{0xC0000073, true},
                           Row{0xC0000001, false}, Row{0xC00000C4, false}, Row{0, false}}) {
        EXPECT_EQ(vexo::isConfiguredError(row.status), row.benign) << std::hex << row.status;
    }
}

TEST(RpcWrap, AConfiguredListReplacesTheDefaultButNotTheVerdicts)
{
    ScopedKey list(vexo::NETLOGON_BENIGN_ERRORS_KEY, "0xC000006D, 3221225578");
    vexo::test::RecordCapture capture("smb.rpc.rpcwrap");
    EXPECT_TRUE(vexo::isConfiguredError(0xC000006D));
    EXPECT_TRUE(vexo::isConfiguredError(0xC000006A));
    EXPECT_FALSE(vexo::isConfiguredError(0xC0000064));
    const auto records = vexo::test::RecordCapture::take();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_NE(records[0].find("NTStatus 0xC000006D will not close the NETLOGON secure channel"), std::string::npos);
    EXPECT_NE(records[2].find("NTStatus 0xC0000064 received. Abort the NETLOGON secure channel and attempt to "
                              "re-establish..."),
              std::string::npos)
        << records[2];

    // Whatever the list says, a user's verdict is never resent.
    ScopedKey other(vexo::NETLOGON_BENIGN_ERRORS_KEY, "0xC0000001");
    for (uint32_t verdict : {0xC000006Au, 0xC000006Bu, 0xC000006Cu, 0xC000006Du, 0xC000006Eu, 0xC000006Fu,
                             0xC0000193u}) {
        EXPECT_FALSE(vexo::isConfiguredError(verdict));
        EXPECT_TRUE(vexo::isLogonVerdict(verdict));
    }
    EXPECT_FALSE(vexo::isLogonVerdict(0xC0000064));
    EXPECT_FALSE(vexo::isLogonVerdict(0xC0000070));
}

TEST(RpcWrap, TheCachePeriodRunsOutOnceAndStartsAgain)
{
    ScopedKey limit(vexo::NETLOGON_CACHE_TIMEOUT_KEY, "600");
    const time_t start = 1000000;
    // Whatever period an earlier call started ends here.
    vexo::cacheTimeoutElapsed(1);
    ASSERT_TRUE(vexo::cacheTimeoutElapsed(start - 10000));
    EXPECT_FALSE(vexo::cacheTimeoutElapsed(start));  // starts the period
    EXPECT_FALSE(vexo::cacheTimeoutElapsed(start + 600));
    EXPECT_TRUE(vexo::cacheTimeoutElapsed(start + 601));
    EXPECT_FALSE(vexo::cacheTimeoutElapsed(start + 602));  // a new period
    EXPECT_FALSE(vexo::cacheTimeoutElapsed(start + 1202));
    EXPECT_TRUE(vexo::cacheTimeoutElapsed(start + 1203));

    ScopedKey none(vexo::NETLOGON_CACHE_TIMEOUT_KEY, "");
    vexo::cacheTimeoutElapsed(start);
    EXPECT_FALSE(vexo::cacheTimeoutElapsed(start + 100000000));
}

struct AgentDouble : vexo::RpcAgent {
    vexo::NtlmDomainMap map{vexo::getLogger("base.adagent")};
    std::map<std::string, vexo::ADObject> users;
    bool blocked = false;

    std::string joinedDomain() override { return "vexolab.test"; }
    vexo::NtlmDomainMap* domainMap() override { return &map; }
    std::string bindingServer() override { return "dc1.vexolab.test"; }
    vexo::ADObject findUserByName(const std::string& name) override
    {
        if (blocked)
            throw BaseException(__FILE__, __LINE__, "The domain is blocked", 1036);
        const auto it = users.find(name);
        return it != users.end() ? it->second : vexo::ADObject(static_cast<vexo::ADObjectImpl*>(nullptr));
    }
};

struct AgentScope {
    AgentDouble agent;
    AgentScope()
    {
        agent.map.addMap("vexolab.test", "VEXOLAB");
        vexo::ADObject alice;
        alice["sAMAccountName"].add("alice");
        alice["_dn"].add("CN=Alice Smith,CN=Users,DC=vexolab,DC=test");
        agent.users["alice@vexolab.test"] = alice;
        vexo::ADObject negative;
        negative["_negativeResponse"].add("1");
        agent.users["ghost"] = negative;
        vexo::setRpcAgent(&agent);
    }
    ~AgentScope() { vexo::setRpcAgent(nullptr); }
};

TEST(RpcWrap, AccountsResolveThroughTheAgent)
{
    AgentScope scope;
    std::string name = "alice@vexolab.test";
    std::string ad;
    std::string ntlm;
    vexo::getUserDomainInfo(name, ad, ntlm);
    EXPECT_EQ(name, "alice");
    EXPECT_EQ(ad, "VEXOLAB.TEST");
    EXPECT_EQ(ntlm, "VEXOLAB");

    for (const char* missing : {"ghost", "nobody"}) {
        std::string n = missing;
        const auto outcome = rpcOutcome([&] { vexo::getUserDomainInfo(n, ad, ntlm); });
        EXPECT_EQ(outcome.code, 0xC0000064u);
        EXPECT_EQ(outcome.text.rfind(std::string("Unable to find user or host ") + missing, 0), 0u) << outcome.text;
    }

    scope.agent.blocked = true;
    std::string n = "alice@vexolab.test";
    try {
        vexo::getUserDomainInfo(n, ad, ntlm);
        ADD_FAILURE() << "a blocked name passes";
    } catch (const BaseException& e) {
        EXPECT_EQ(e.rc(), 1036);
    }
}

TEST(RpcWrap, FailuresBecomeNetworkStatuses)
{
    EXPECT_EQ(vexo::ExceptionToWinCode(vexo::RPCException(__FILE__, __LINE__, "x", static_cast<int>(0xC000006A))),
              0xC000006Au);
    EXPECT_EQ(vexo::ExceptionToWinCode(vexo::IOException(__FILE__, __LINE__, "x", 5)), 0xC00000C4u);
}

TEST(RpcWrap, WithoutAnAgentTheChannelCannotBeSetUp)
{
    vexo::ClearSystemHealth();
    const auto outcome = rpcOutcome([] { vexo::GetCachedNetLogon(false); });
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.text.rfind("Get Netlogon Secure Channel failed", 0), 0u) << outcome.text;
    EXPECT_FALSE(vexo::isCachedChannelEstablished());
    EXPECT_FALSE(vexo::PeekCachedNetLogon());
    EXPECT_NE(vexo::DumpSystemHealth().find("Netlogon Secure Channel Setup"), std::string::npos);
    EXPECT_EQ(vexo::NetLogonValidatePac("VEXOLAB", "message"), outcome.code);
    vexo::ClearSystemHealth();
}

// A joined machine whose DNS server refuses every query: the set-up stops
// at the controller selection, before any SMB traffic, with the network
// status of the failure, and records why in the health of "SMB"; the PAC
// check answers the same code.
TEST(RpcWrap, ASetUpWithoutDnsFailsAtOnceAndSaysWhy)
{
    vexo::test::ScratchDir dir("rpcwrap-keytab");
    const std::string keytab = dir.path() + "/client.keytab";
    const auto kt = vexo::test::runTool(
        {"ktutil"}, "addent -password -p CLIENT$@VEXOLAB.TEST -k 2 -e arcfour-hmac\nsome password\nwkt " + keytab +
                        "\nquit\n");
    ASSERT_EQ(kt.exitCode, 0) << kt.output;
    vexo::test::runInChild([&] {
        ScopedKey host("kset.prew2k.host", "CLIENT");
        ScopedKey domain("kset.domain", "vexolab.test");
        ScopedKey table("agentrix.krb5.keytab", keytab);
        // Loopback with nothing on port 53: every query is refused at once.
        ScopedKey dns("dns.servers", "127.0.0.9");
        AgentScope scope;
        vexo::ClearSystemHealth();
        const time_t start = std::time(nullptr);
        const auto outcome = rpcOutcome([] { vexo::GetCachedNetLogon(false); });
        EXPECT_EQ(outcome.code, 0xC00000C4u) << outcome.text;
        EXPECT_EQ(outcome.text.rfind("Get Netlogon Secure Channel failed", 0), 0u) << outcome.text;
        EXPECT_FALSE(vexo::IsSubSystemHealthy("SMB"));
        const std::string health = vexo::DumpSystemHealth();
        EXPECT_NE(health.find("LastReason:\tDNS is down"), std::string::npos) << health;
        EXPECT_NE(health.find("LastOperation:\tNetlogon Secure Channel Setup"), std::string::npos) << health;
        EXPECT_EQ(vexo::NetLogonValidatePac("VEXOLAB", "message"), 0xC00000C4u);
        EXPECT_FALSE(vexo::isCachedChannelEstablished());
        EXPECT_LT(std::time(nullptr) - start, 30) << "no waiting on a refusing server";
    });
}

TEST(RpcWrap, AFailedSetUpPostsOneRetryWhenConfigured)
{
    vexo::test::MainQueueScope queue;
    {
        ScopedKey never(vexo::NETLOGON_RETRY_KEY, "");
        EXPECT_FALSE(rpcOutcome([] { vexo::GetCachedNetLogon(false); }).ok);
        EXPECT_TRUE(queue.queue->tasks().empty());
    }
    ScopedKey retry(vexo::NETLOGON_RETRY_KEY, "5m");
    const time_t before = std::time(nullptr);
    EXPECT_FALSE(rpcOutcome([] { vexo::GetCachedNetLogon(false); }).ok);
    EXPECT_FALSE(rpcOutcome([] { vexo::GetCachedNetLogon(true); }).ok);
    const auto tasks = queue.queue->tasks();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].first, "NetLogonRetryConnect");
    EXPECT_GE(tasks[0].second, before + 300);
    EXPECT_LE(tasks[0].second, std::time(nullptr) + 300);
    // The retry fails the same way and posts itself again.
    queue.queue->runFirstNow();
    EXPECT_EQ(queue.queue->tasks().size(), 1u);
    vexo::ClearSystemHealth();
}

TEST(SmbSession, TheProviderFollowsTheConfiguredNumber)
{
    struct Row {
        const char* value;
        int32_t type;
    };
    for (const Row& row : {Row{"", 16}, Row{"1", 10}, Row{"2", 68}, Row{"0", 0}, Row{"x", 0}, Row{"3", 16},
                           Row{"7", 16}})
        EXPECT_EQ(vexo::SmbSession::rpcSecTypeFor(row.value), row.type) << row.value;
}

TEST(SmbSession, AMissingCacheStopsBeforeAnyTrafficOrHealthRecord)
{
    vexo::ClearSystemHealth();
    vexo::RPCParams params;
    params.serverDnsName = "dc1.vexolab.test";
    params.adDomain = "VEXOLAB.TEST";
    const auto outcome = rpcOutcome([&] { vexo::SamSession session(params); });
    EXPECT_EQ(outcome.code, 0xC000000Du);
    EXPECT_EQ(outcome.text.rfind("RPCParams: Missing required parameter: credCacheName", 0), 0u) << outcome.text;
    EXPECT_TRUE(vexo::IsSystemHealthy());
    EXPECT_EQ(vexo::DumpSystemHealth().find("SMB"), std::string::npos);
}

}  // namespace rpcwrap_unit
