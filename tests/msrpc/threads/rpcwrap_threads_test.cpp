// The cached channel's lock under load: eight threads of pass-through
// logons while another runs the background retry and peeks at the channel.
// Without a domain controller every set-up fails, so each logon takes the
// lock, tries twice, reports the health and raises; the test checks that
// every call ends, each with the set-up failure, and that nothing is left
// established. Over a DC double every logon passes through the one channel
// set up once, and a peeked channel stays readable while the logons run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "credapi/syshealth.h"
#include "msrpc/ntlmdomainmap.h"
#include "msrpc/rpc_agent.h"
#include "msrpc/rpcwrap.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "msrpc/netlogon.h"
#include "msrpc/smbsession.h"
#include "runtime/thread_count.h"
#include "tests/msrpc/support/channel_scope.h"
#include "tests/msrpc/support/joined_client.h"
#include "tests/msrpc/support/pipe_dc.h"
#include "tests/runtime/scoped_key.h"

namespace rpcwrap_threads {

struct AgentDouble : vexo::RpcAgent {
    vexo::NtlmDomainMap map{vexo::getLogger("base.adagent")};
    std::string joinedDomain() override { return "vexolab.test"; }
    vexo::NtlmDomainMap* domainMap() override { return &map; }
    std::string bindingServer() override { return "dc1.vexolab.test"; }
    vexo::ADObject findUserByName(const std::string& name) override
    {
        vexo::ADObject user;
        user["sAMAccountName"].add(name);
        user["_dn"].add("CN=" + name + ",CN=Users,DC=vexolab,DC=test");
        return user;
    }
};

TEST(RpcWrapThreads, LogonsRetriesAndPeeksShareTheChannelLock)
{
    // A keytab that is not there: every set-up fails before any traffic.
    vexo::test::ScopedKey keytab("agentrix.krb5.keytab", "/nonexistent/krb5.keytab");
    AgentDouble agent;
    vexo::setRpcAgent(&agent);
    // Threaded mode: the library's locks lock.
    vexo::setThreadCount(true);
    std::atomic<bool> stop{false};
    std::atomic<int> failed{0};
    std::atomic<int> other{0};
    std::thread background([&] {
        while (!stop.load()) {
            vexo::NetLogonRetryConnect(nullptr);
            if (vexo::PeekCachedNetLogon())
                other.fetch_add(1);
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                std::string key;
                std::string validation;
                try {
                    vexo::NetLogonSamLogon("user" + std::to_string(t), std::string(8, 'c'), std::string(24, 'r'), "",
                                           0, key, validation);
                    other.fetch_add(1);
                } catch (const VEXOException& e) {
                    if (std::string(e.what()).rfind("Get Netlogon Secure Channel failed", 0) == 0)
                        failed.fetch_add(1);
                    else
                        ADD_FAILURE() << e.what();
                }
            }
        });
    }
    for (std::thread& w : workers)
        w.join();
    stop = true;
    background.join();
    vexo::setThreadCount(false);
    vexo::setRpcAgent(nullptr);
    EXPECT_EQ(failed.load(), 400);
    EXPECT_EQ(other.load(), 0);
    EXPECT_FALSE(vexo::isCachedChannelEstablished());
    EXPECT_FALSE(vexo::IsSubSystemHealthy("SMB"));
    vexo::ClearSystemHealth();
}

TEST(RpcWrapThreads, LogonsShareOneChannelWhileItIsPeekedAndRetried)
{
    vexo::test::JoinedClient client;
    vexo::test::DomainAgent agent;
    vexo::test::ScopedKey type(vexo::SmbSession::TYPE_KEY, "0");
    vexo::test::PipeDc world;
    world.dc.machineKey = client.ntHash();
    vexo::test::ChannelScope scope;
    vexo::setThreadCount(true);
    std::atomic<bool> stop{false};
    std::atomic<int> passed{0};
    std::atomic<int> peeked{0};
    std::thread background([&] {
        while (!stop.load()) {
            vexo::NetLogonRetryConnect(nullptr);
            if (const std::shared_ptr<vexo::NetLogon> channel = vexo::PeekCachedNetLogon()) {
                if (channel->logonServer() == "\\\\dc1.vexolab.test")
                    peeked.fetch_add(1);
            }
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                std::string key;
                std::string validation;
                if (vexo::NetLogonSamLogon("user" + std::to_string(t), std::string(8, 'c'), std::string(24, 'r'), "",
                                           0, key, validation) == 0 &&
                    key.size() == 16)
                    passed.fetch_add(1);
            }
        });
    }
    for (std::thread& w : workers)
        w.join();
    // The channel stays: the peeking thread sees it at its next round.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (peeked.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    background.join();
    vexo::setThreadCount(false);
    EXPECT_EQ(passed.load(), 400);
    EXPECT_EQ(world.logons.size(), 400u);
    EXPECT_EQ(world.authentications(), 1u);
    EXPECT_GT(peeked.load(), 0);
    EXPECT_TRUE(vexo::isCachedChannelEstablished());
}

}  // namespace rpcwrap_threads
