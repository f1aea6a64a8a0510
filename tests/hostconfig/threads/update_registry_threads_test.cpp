// Concurrent update requests for "slapd.conf" over a stand-in slapd script
// that blocks on a FIFO the test controls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "hostconfig/scripts.h"
#include "hostconfig/update_registry.h"
#include "runtime/properties.h"
#include "runtime/thread_count.h"
#include "tests/hostconfig/hostconfig_files.h"
#include "tests/hostconfig/sandbox/standins.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::kScriptLog;
using vexo::test::recordedRuns;
using vexo::test::RecordCapture;
using vexo::test::Sandbox;
using vexo::test::setExitCode;

constexpr char kFifo[] = "/run/slapd.fifo";

template <typename Condition>
bool waitFor(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The slapd stand-in records its run, then waits for a line on the FIFO.
void installBlockingSlapd()
{
    vexo::test::installScriptRecorders();
    ASSERT_EQ(::mkfifo(kFifo, 0600), 0);
    vexo::test::installRecorder(vexo::AUTOEDIT_SLAPD_SCRIPT, kScriptLog,
                                std::string("read line < ") + kFifo + "\n");
}

// Lets the waiting stand-in go on; fails when none reads within the deadline.
void release()
{
    int fd = -1;
    ASSERT_TRUE(waitFor([&] { return (fd = ::open(kFifo, O_WRONLY | O_NONBLOCK)) >= 0; })) << "no script waits";
    ASSERT_EQ(::write(fd, "go\n", 3), 3);
    ::close(fd);
}

TEST(UpdateRegistryThreads, WaiterRunsTheUpdateAgainAfterAFailure)
{
    Sandbox().overlay("/usr/share").run([] {
        installBlockingSlapd();
        setExitCode("autoedit_default_slapd.pl", 1);
        vexo::setThreadCount(true);
        RecordCapture capture("util.configfiles");
        vexo::ConfigUpdateRegistry& registry = vexo::ConfigUpdateRegistry::instance();

        std::atomic<int> first{-2};
        std::atomic<int> second{-2};
        std::thread updater([&] { first = vexo::updateConfig(registry, "slapd.conf"); });
        ASSERT_TRUE(waitFor([] { return recordedRuns(kScriptLog).size() == 1; }));
        std::thread waiter([&] { second = vexo::updateConfig(registry, "slapd.conf"); });
        ASSERT_TRUE(waitFor([] { return RecordCapture::count("config file slapd.conf is being updated, waiting.") == 1; }));

        // A wake-up while the update runs does not end the wait.
        std::thread([&] {
            const auto state = registry.find("slapd.conf");
            vexo::Lock lock(state->mutex);
            state->mutex.broadcast();
        }).join();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(second.load(), -2);
        EXPECT_EQ(recordedRuns(kScriptLog).size(), 1u);

        release();
        updater.join();
        EXPECT_EQ(first.load(), 256);
        // The waiter found the update failed and runs it itself.
        ASSERT_TRUE(waitFor([] { return recordedRuns(kScriptLog).size() == 2; }));
        setExitCode("autoedit_default_slapd.pl", 0);
        release();
        waiter.join();
        EXPECT_EQ(second.load(), 0);
        EXPECT_EQ(RecordCapture::count("is still being updated"), 0u);
    });
}

TEST(UpdateRegistryThreads, WaiterReportsTheSuccessOfTheRunningUpdate)
{
    Sandbox().overlay("/usr/share").run([] {
        installBlockingSlapd();
        vexo::setThreadCount(true);
        RecordCapture capture("util.configfiles");
        vexo::ConfigUpdateRegistry& registry = vexo::ConfigUpdateRegistry::instance();

        std::atomic<int> first{-2};
        std::atomic<int> second{-2};
        std::thread updater([&] { first = vexo::updateConfig(registry, "slapd.conf"); });
        ASSERT_TRUE(waitFor([] { return recordedRuns(kScriptLog).size() == 1; }));
        std::thread waiter([&] { second = vexo::updateConfig(registry, "slapd.conf"); });
        ASSERT_TRUE(waitFor([] { return RecordCapture::count("config file slapd.conf is being updated, waiting.") == 1; }));
        release();
        updater.join();
        waiter.join();
        EXPECT_EQ(first.load(), 0);
        EXPECT_EQ(second.load(), 0);
        EXPECT_EQ(recordedRuns(kScriptLog).size(), 1u);
        EXPECT_EQ(RecordCapture::count("config file slapd.conf is already updated, done."), 1u);
    });
}

TEST(UpdateRegistryThreads, NamesAndSwitch)
{
    Sandbox().overlay("/usr/share").run([] {
        vexo::test::installScriptRecorders();
        RecordCapture capture("util.configfiles");
        vexo::ConfigUpdateRegistry& registry = vexo::ConfigUpdateRegistry::instance();
        EXPECT_EQ(vexo::updateConfig(registry, ""), -1);
        EXPECT_EQ(RecordCapture::count("empty config file name requested."), 1u);
        EXPECT_EQ(vexo::updateConfig(registry, "other.conf"), -1);
        EXPECT_EQ(RecordCapture::count("invalid config file requested: other.conf"), 1u);
        EXPECT_EQ(recordedRuns(kScriptLog).size(), 0u);
        // A request after a success runs the update again.
        EXPECT_EQ(vexo::updateConfig(registry, "slapd.conf"), 0);
        EXPECT_EQ(vexo::updateConfig(registry, "slapd.conf"), 0);
        EXPECT_EQ(recordedRuns(kScriptLog).size(), 2u);
        vexo::Props().put("agentrix.autoedit", "false");
        EXPECT_EQ(vexo::updateConfig(registry, "slapd.conf"), 0);
        EXPECT_EQ(recordedRuns(kScriptLog).size(), 2u);
        EXPECT_EQ(RecordCapture::count("Auto Edit is turned off, skip updating slapd.conf."), 1u);
    });
}

}  // namespace
