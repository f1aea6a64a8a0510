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
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "credapi/syshealth.h"
#include "msrpc/netlogon.h"
#include "msrpc/rpcwrap.h"
#include "msrpc/smbsession.h"
#include "runtime/error_util.h"
#include "runtime/thread_count.h"
#include "tests/msrpc/support/channel_scope.h"
#include "tests/msrpc/support/joined_client.h"
#include "tests/msrpc/support/pipe_dc.h"
#include "tests/runtime/scoped_key.h"

namespace rpcwrap_threads {

// Eight threads of fifty pass-through logons (`logon` with the thread's
// user), while one more thread runs the background retry and peeks at the
// channel (`peek` with what it saw) until the logons are done and `seen`
// holds (at most 10 s more).
void underLoad(const std::function<void(const std::string& user)>& logon,
               const std::function<void(const std::shared_ptr<vexo::NetLogon>&)>& peek,
               const std::function<bool()>& seen)
{
    // Threaded mode: the library's locks lock.
    vexo::setThreadCount(true);
    std::atomic<bool> stop{false};
    std::thread background([&] {
        while (!stop.load()) {
            vexo::NetLogonRetryConnect(nullptr);
            peek(vexo::PeekCachedNetLogon());
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i)
                logon("user" + std::to_string(t));
        });
    }
    for (std::thread& w : workers)
        w.join();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!seen() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    background.join();
    vexo::setThreadCount(false);
}

// The status of one logon of the user (an 8-byte challenge, a 24-byte
// response); the user session key it gave.
uint32_t logonOf(const std::string& user, std::string& key)
{
    std::string validation;
    return vexo::NetLogonSamLogon(user, std::string(8, 'c'), std::string(24, 'r'), "", 0, key, validation);
}

TEST(RpcWrapThreads, LogonsRetriesAndPeeksShareTheChannelLock)
{
    // A keytab that is not there: every set-up fails before any traffic.
    vexo::test::ScopedKey keytab("agentrix.krb5.keytab", "/nonexistent/krb5.keytab");
    vexo::test::DomainAgent agent;
    std::atomic<int> failed{0};
    std::atomic<int> other{0};
    underLoad(
        [&](const std::string& user) {
            std::string key;
            try {
                logonOf(user, key);
                other.fetch_add(1);
            } catch (const VEXOException& e) {
                if (std::string(e.what()).rfind("Get Netlogon Secure Channel failed", 0) == 0)
                    failed.fetch_add(1);
                else
                    ADD_FAILURE() << e.what();
            }
        },
        [&](const std::shared_ptr<vexo::NetLogon>& channel) {
            if (channel)
                other.fetch_add(1);
        },
        [] { return true; });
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
    std::atomic<int> passed{0};
    std::atomic<int> peeked{0};
    underLoad(
        [&](const std::string& user) {
            std::string key;
            if (logonOf(user, key) == 0 && key.size() == 16)
                passed.fetch_add(1);
        },
        // The channel stays: the peeking thread sees it at its next round.
        [&](const std::shared_ptr<vexo::NetLogon>& channel) {
            if (channel && channel->logonServer() == "\\\\dc1.vexolab.test")
                peeked.fetch_add(1);
        },
        [&] { return peeked.load() > 0; });
    EXPECT_EQ(passed.load(), 400);
    EXPECT_EQ(world.logons.size(), 400u);
    EXPECT_EQ(world.authentications(), 1u);
    EXPECT_GT(peeked.load(), 0);
    EXPECT_TRUE(vexo::isCachedChannelEstablished());
}

}  // namespace rpcwrap_threads
