// The machine-password change under threads (threaded mode, so the locks
// lock): two callers at once run one change, a retry runs on the "bg-MAIN"
// worker while the caller has returned, and a reset started from the
// machine-credential acquisition takes those credentials again at its
// keytab step without a deadlock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/adagent.h"
#include "runtime/properties.h"
#include "runtime/error_util.h"
#include "runtime/setting.h"
#include "runtime/thread.h"
#include "runtime/thread_count.h"
#include "runtime/timequeue.h"
#include "runtime/ulkexcept.h"
#include "tests/agent/support/agent_fixture.h"
#include "tests/agent/support/scripted_kerberos_ops.h"

namespace vexo::test {
namespace {

// Drives the agent's password change through a Kerberos double whose queued codes decide whether a
// verification passes or has to wait for a retry. Retries go to the "bg-MAIN" queue, which a test
// either leaves unserved or hands to a worker that loops here until QueueInterrupted ends it.
// Callers report their outcome as the text of the exception they caught. Waits on other threads
// have a time limit, so a hang shows up as a failed assertion.
void* runMainQueue(void* queue)
{
    try {
        for (;;)
            static_cast<TimeQueue*>(queue)->runQueue(60);
    } catch (const QueueInterrupted&) {
    }
    return nullptr;
}

// Waits up to ten seconds for done.
template <typename Done>
bool waitFor(Done done)
{
    // The steady clock keeps a change of the system time from shortening or stretching the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        // The limit is tested only after done() has been asked again, so a condition that comes
        // true during the last sleep still counts.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class PwdChangeThreads : public AgentFixture {
protected:
    void SetUp() override
    {
        setThreadCount(true);
        AgentFixture::SetUp();
        startedClientAgent();
        const char* dn = "CN=client,CN=Computers,DC=vexo,DC=test";
        directory->put(Guid(std::string("c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1")), dn,
                       {{"sAMAccountName", {"client$"}},
                        {"servicePrincipalName", {"host/client.vexo.test"}},
                        {"userAccountControl", {"4096"}},
                        {"uSNChanged", {"1"}}});
        // Ties the account search to the entry above: the double answers this filter with the
        // listed DN.
        directory->listFor("(samAccountName=client$)", {dn});
    }
    void TearDown() override
    {
        // The lookup may give null, as the test with a worker deletes the queue itself. A retry
        // that no worker ran is still queued and is dropped before the queue goes.
        if (TimeQueue* queue = getTimeQueue("bg-MAIN", false, 0)) {
            while (!queue->isEmpty())
                queue->dropLast();
            delRunQueue("bg-MAIN", nullptr);
        }
        clearSettingsCache();
        AgentFixture::TearDown();
        setThreadCount(false);
    }
    // What changePassword raised in a thread: its text, "" for nothing.
    std::string changeText()
    {
        // An exception does not mean that the exchange failed: a change whose verification waits
        // for a retry is reported this way too, so callers compare the text.
        try {
            agent().changePassword("N3w-Secret-Pa55", false);
            return "";
        } catch (const VEXOException& error) {
            return error.what();
        }
    }

    // The order of these two members matters. Members are destroyed in reverse, so the previous
    // operations are put back before the double goes away.
    ScriptedKerberosOps ops{directory};
    OpsInstalled installed{&ops};
};

TEST_F(PwdChangeThreads, TwoCallersRunOneChange)
{
    // The first change leaves its verification waiting for a retry that no
    // worker runs; the other caller must find it in progress.
    property("agentrix.krb5.password.change.verify.retries", "1");
    getTimeQueue("bg-MAIN", true, 0);
    // An empty script answers 0, which is success, so a second refusal is kept ready: no further
    // verification could pass unnoticed.
    ops.verify = {KRB5KDC_ERR_PREAUTH_FAILED, KRB5KDC_ERR_PREAUTH_FAILED};
    std::atomic<bool> go{false};
    std::vector<std::string> texts(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            texts[static_cast<size_t>(i)] = changeText();
        });
    }
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    // Either thread may win, so the texts are sorted; "Password change is" comes before "Password
    // change verification" because i sorts before v.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"Password change is in progress",
                                               "Password change verification is in progress"}));
    // The texts alone would not show how often the new password was sent, so the exchanges are
    // counted as well.
    size_t exchanges = 0;
    for (const std::string& operation : ops.operations())
        exchanges += operation == "changePassword" ? 1 : 0;
    EXPECT_EQ(exchanges, 1U);
}

TEST_F(PwdChangeThreads, RetryRunsOnTheWorkerAfterTheCallerReturned)
{
    property("agentrix.krb5.password.change.verify.retries", "1");
    TimeQueue* queue = getTimeQueue("bg-MAIN", true, 0);
    // The first verification uses up this one refusal; the retry then finds the script empty and
    // gets 0.
    ops.verify = {KRB5KDC_ERR_PREAUTH_FAILED};
    Thread worker;
    worker.start("bg-main", runMainQueue, queue);
    EXPECT_EQ(changeText(), "Password change verification is in progress");
    const bool finished = waitFor([&] {
        // The worker changes this state, so it is read under the agent's mutex.
        Lock lock(agent().pwdChangeMutex);
        return agent().pwdChange.state == 0;
    });
    // The worker is stopped before the assertion, since a failing ASSERT leaves the test at once.
    delRunQueue("bg-MAIN", &worker);
    ASSERT_TRUE(finished) << "the retry did not finish within ten seconds";
    EXPECT_EQ(agent().pwdChange.status, 2);
}

TEST_F(PwdChangeThreads, ResetFromTheCredentialAcquisitionDoesNotDeadlock)
{
    std::atomic<int> acquisitions{0};
    ops.machineFailure = [&acquisitions] {
        // The counter goes from 0 to 1 on the refused acquisition, which sets off the reset, and
        // from 1 to 2 on the one at the keytab step, which passes. The double has released its own
        // mutex before it calls this, so the nested call cannot block there.
        if (acquisitions++ == 0)
            throw KerberosException(KRB5KDC_ERR_PREAUTH_FAILED, "key refused", __FILE__, __LINE__);
    };
    std::atomic<bool> done{false};
    std::thread caller([&] {
        agent().getInitCreds(false, true, true);
        done = true;
    });
    // Polling a flag keeps a deadlock from hanging the test, as a plain join would.
    const bool finished = waitFor([&] { return done.load(); });
    if (!finished)
        caller.detach();
    else
        caller.join();
    ASSERT_TRUE(finished) << "getInitCreds did not return within ten seconds";
    EXPECT_EQ(acquisitions.load(), 2);
    EXPECT_EQ(agent().pwdChange.status, 2);
}

}  // namespace
}  // namespace vexo::test
