// Reloads on several threads: a reload that finds another one running
// waits for its result; a failed one lets the waiting one run; readers of
// the maps see one reload's users whole, never a mixture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "localacct/handler.h"
#include "runtime/properties.h"
#include "runtime/thread_count.h"
#include "tests/hostconfig/hostconfig_files.h"
#include "tests/localacct/doubles/zone_script.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::RecordCapture;
using vexo::test::Sandbox;
using vexo::test::writeWhole;

const char kPasswd[] = "root:x:0:0:root:/root:/bin/bash\n";

Sandbox accountSandbox()
{
    Sandbox sandbox;
    sandbox.seed("/etc/passwd", kPasswd).seed("/etc/shadow", "root:*:1::::::\n", 0640).seed("/etc/group", "root:x:0:\n");
    return sandbox;
}

// Waits (with a deadline) until the capture holds text.
bool logged(const std::string& text)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (RecordCapture::count(text) == 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The first zone load blocks until released; then it returns, or raises.
struct FirstLoadGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    bool raise = false;
    int loads = 0;

    void install()
    {
        vexo::test::zoneScript().onUserLoad = [this] {
            std::unique_lock<std::mutex> lock(mutex);
            if (++loads != 1)
                return;
            changed.wait_for(lock, std::chrono::seconds(60), [this] { return released; });
            if (raise)
                throw std::runtime_error("zone load failed");
        };
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
};

TEST(ReloadThreads, ASecondReloadWaitsForTheFirst)
{
    for (const bool firstFails : {false, true}) {
        SCOPED_TRACE(firstFails ? "the first one fails" : "the first one completes");
        accountSandbox().run([&] {
            vexo::setThreadCount(true);
            RecordCapture capture("base.lah");
            vexo::Props().put("agentrix.local.account.manage", "true");
            FirstLoadGate gate;
            gate.raise = firstFails;
            gate.install();
            vexo::LocalAccountHandler& handler = vexo::LocalAccountHandler::instance();
            std::atomic<bool> firstRaised{false};
            std::thread first([&] {
                try {
                    handler.reload(false);
                } catch (const std::exception&) {
                    firstRaised = true;
                }
            });
            // The first reload is inside the zone loader before the second starts.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (vexo::test::zoneScript().userLoads.load() == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_EQ(vexo::test::zoneScript().userLoads.load(), 1);
            std::thread second([&] { handler.reload(false); });
            ASSERT_TRUE(logged("Waiting others loading local accounts"));
            gate.release();
            first.join();
            second.join();
            EXPECT_EQ(firstRaised.load(), firstFails);
            EXPECT_TRUE(handler.isLoaded());
            if (firstFails) {
                EXPECT_EQ(vexo::test::zoneScript().userLoads.load(), 2);
                EXPECT_EQ(RecordCapture::count("Finish reloading local accounts"), 1u);
                EXPECT_EQ(RecordCapture::count("others finished loading local accounts"), 0u);
            } else {
                EXPECT_EQ(vexo::test::zoneScript().userLoads.load(), 1);
                EXPECT_EQ(RecordCapture::count("others finished loading local accounts"), 1u);
                EXPECT_EQ(RecordCapture::count("Finish reloading local accounts"), 1u);
            }
            vexo::test::zoneScript().onUserLoad = nullptr;
        });
    }
}

TEST(ReloadThreads, ReadersSeeOneFileWhole)
{
    accountSandbox().run([] {
        vexo::setThreadCount(true);
        const std::set<std::string> first = {"a1", "a2", "root"};
        const std::set<std::string> second = {"b1", "b2", "b3", "root"};
        const auto install = [](const std::set<std::string>& names) {
            std::string text;
            int uid = 1000;
            for (const std::string& name : names)
                text += name + ":x:" + (name == "root" ? std::string("0") : std::to_string(uid++)) + ":0::/:/bin/sh\n";
            writeWhole("/etc/passwd.next", text);
            ASSERT_EQ(::rename("/etc/passwd.next", "/etc/passwd"), 0);
        };
        install(first);
        vexo::LocalAccountHandler& handler = vexo::LocalAccountHandler::instance();
        handler.reload(false);
        std::atomic<bool> done{false};
        std::atomic<int> reads{0};
        std::atomic<int> mixtures{0};
        std::thread reader([&] {
            while (!done) {
                vexo::LocalAccountHandler::UserSet users;
                handler.getLocalUsers(users);
                (void)handler.isLoaded();
                std::set<std::string> names;
                for (const auto& user : users)
                    names.insert(user->name);
                if (names != first && names != second)
                    ++mixtures;
                ++reads;
            }
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (reads == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        for (int i = 0; i < 50; ++i) {
            install(i % 2 == 0 ? second : first);
            handler.reload(false);
        }
        done = true;
        reader.join();
        EXPECT_GT(reads.load(), 0);
        EXPECT_EQ(mixtures.load(), 0);
    });
}

}  // namespace
