// Threads and locks under real contention, with real Thread objects raising
// the live-thread counter.

#include "runtime/error_util.h"
#include "runtime/mutex.h"
#include "runtime/properties.h"
#include "runtime/thread.h"
#include "tests/support/child.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"
#include "tests/runtime/wait_until.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <vector>

using vexo::Lock;
using vexo::Mutex;
using vexo::test::RecordCapture;

using vexo::test::ScopedKey;
using vexo::test::spinUntil;

namespace {

struct Counter {
    Mutex mutex;
    long value = 0;
};

void* addUnderLock(void* arg)
{
    auto* counter = static_cast<Counter*>(arg);
    for (int i = 0; i < 100000; ++i) {
        Lock guard(counter->mutex);
        ++counter->value;
    }
    return nullptr;
}

TEST(ThreadLock, EightThreadsCountExactly)
{
    const int before = vexo::liveThreadCount();
    Counter counter;
    {
        std::vector<std::unique_ptr<Thread>> threads;
        for (int i = 0; i < 8; ++i)
            threads.push_back(std::make_unique<Thread>());
        EXPECT_EQ(vexo::liveThreadCount(), before + 8);
        for (auto& t : threads)
            t->start("counter", &addUnderLock, &counter);
        for (auto& t : threads)
            t->join();
    }
    EXPECT_EQ(counter.value, 800000);
    EXPECT_EQ(vexo::liveThreadCount(), before);
}

struct HoldState {
    Mutex mutex;
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
};

void* holdLock(void* arg)
{
    auto* state = static_cast<HoldState*>(arg);
    Lock guard(state->mutex);
    state->held = true;
    EXPECT_TRUE(spinUntil("the test to let the holder go", [&] { return state->release.load(); }));
    return nullptr;
}

TEST(ThreadLock, TrylockFailsWhileAnotherThreadHolds)
{
    HoldState state;
    Thread holder;
    holder.start("holder", &holdLock, &state);
    EXPECT_TRUE(spinUntil("the holder to take the lock", [&] { return state.held.load(); }));
    EXPECT_FALSE(state.mutex.trylock());
    EXPECT_EQ(state.mutex.count(), 1);
    state.release = true;
    holder.join();
    EXPECT_TRUE(state.mutex.trylock());
    state.mutex.unlock();
}

TEST(ThreadLife, ConstructionRaisesAndDestructionLowersTheCounter)
{
    const int before = vexo::liveThreadCount();
    {
        Thread unused;
        EXPECT_EQ(vexo::liveThreadCount(), before + 1);
        EXPECT_TRUE(vexo::threadsExist());
        EXPECT_FALSE(unused.isRunning());
        EXPECT_TRUE(unused.name().empty());
    }
    EXPECT_EQ(vexo::liveThreadCount(), before);
}

struct Probe {
    std::atomic<Thread*> seen{nullptr};
    std::atomic<bool> running{false};
    std::atomic<size_t> stackSize{0};
};

void* recordSelf(void* arg)
{
    auto* probe = static_cast<Probe*>(arg);
    probe->seen = Thread::current();
    probe->running = Thread::current() && Thread::current()->isRunning();
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
        size_t size = 0;
        ::pthread_attr_getstacksize(&attr, &size);
        probe->stackSize = size;
        ::pthread_attr_destroy(&attr);
    }
    return nullptr;
}

TEST(ThreadLife, CurrentAndJoinRules)
{
    EXPECT_EQ(Thread::current(), nullptr);
    Probe probe;
    Thread thread;
    thread.start("probe", &recordSelf, &probe);
    thread.join();
    EXPECT_EQ(probe.seen.load(), &thread);
    EXPECT_TRUE(probe.running.load());
    EXPECT_FALSE(thread.isRunning());
    EXPECT_EQ(thread.name(), "probe");
    thread.join(); // waits only once
    thread.cancel(); // the routine has returned: nothing happens
    EXPECT_FALSE(thread.isCancelled());

    Thread detached;
    detached.start(nullptr, &recordSelf, &probe);
    detached.detach();
    EXPECT_FALSE(detached.isJoinable());
    detached.join(); // returns at once
    EXPECT_TRUE(spinUntil(
        "the detached thread to record itself and end",
        [&] { return !detached.isRunning() && probe.seen.load() == &detached; },
        [&] {
            return std::string(detached.isRunning() ? "still running" : "ended") + ", " +
                   (probe.seen.load() == &detached ? "recorded" : "not recorded");
        }));
}

TEST(ThreadStart, StackSizeFromConfiguration)
{
    struct Row {
        const char* value;
        bool recorded;
    };
    const Row rows[] = {{"1048576", true}, {"0", false}, {"-5", false}, {"abc", false}, {"", false}};
    for (const Row& row : rows) {
        ScopedKey key("agentrix.clients.threads.stacksize", row.value);
        RecordCapture capture("util.thread");
        Probe probe;
        Thread thread;
        thread.start("stack", &recordSelf, &probe);
        thread.join();
        const auto records = RecordCapture::matching("stack size");
        if (row.recorded) {
            EXPECT_EQ(probe.stackSize.load(), 1048576u) << row.value;
            EXPECT_EQ(records, (std::vector<std::string>{"DEBUG util.thread Set the pthread stack size to 1048576"}));
        } else {
            EXPECT_TRUE(records.empty()) << row.value;
            EXPECT_NE(probe.stackSize.load(), 0u);
        }
    }
}

TEST(ThreadStart, StackSizeTooSmallFallsBackToDefault)
{
    ScopedKey key("agentrix.clients.threads.stacksize", "100");
    RecordCapture capture("util.thread");
    Probe probe;
    Thread thread;
    thread.start("small", &recordSelf, &probe);
    thread.join();
    EXPECT_EQ(RecordCapture::matching("stack size"),
              (std::vector<std::string>{"DEBUG util.thread Failed to set the thread stack size, using system default"}));
    EXPECT_GT(probe.stackSize.load(), 100u);
}

// changePriority in a process that may not raise priorities: a uid-65534
// child when the tests run as root.
void withoutNice(const std::function<void()>& body)
{
    vexo::test::runInChild([&] {
        if (::geteuid() == 0) {
            ASSERT_EQ(::setgid(65534), 0);
            ASSERT_EQ(::setuid(65534), 0);
        }
        body();
    });
}

TEST(ThreadPriority, SwitchReadCaseInsensitively)
{
    struct Row {
        const char* value;
        bool on;
    };
    const Row rows[] = {{"YES", true}, {"true", true}, {"1", true}, {"on", false}, {"no", false}, {"", false}};
    for (const Row& row : rows) {
        withoutNice([&] {
            ScopedKey key("agentrix.clients.threads.priority", row.value);
            EXPECT_EQ(vexo::threadPriorityEnabled(), row.on) << row.value;
            RecordCapture capture("util.thread");
            Thread::changePriority(::pthread_self(), 5);
            const auto records = RecordCapture::matching("priority");
            if (row.on) {
                EXPECT_EQ(records, (std::vector<std::string>{"DEBUG util.thread Increase thread priority failed: 1"}));
            } else {
                EXPECT_TRUE(records.empty()) << row.value;
            }
            // A thread still starts with the switch on.
            Probe probe;
            Thread thread;
            thread.start("prio", &recordSelf, &probe);
            thread.join();
            EXPECT_EQ(probe.seen.load(), &thread);
        });
    }
}

TEST(ThreadPriority, DecreaseVerb)
{
    withoutNice([] {
        ScopedKey key("agentrix.clients.threads.priority", "Yes");
        RecordCapture capture("util.thread");
        // 0 - 1 is no real-time priority at all: EINVAL.
        Thread::changePriority(::pthread_self(), -1);
        EXPECT_EQ(RecordCapture::matching("priority"),
                  (std::vector<std::string>{"DEBUG util.thread Decrease thread priority failed: 22"}));
    });
}

struct SleepState {
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    std::atomic<bool> result{true};
};

void onSignal(int) {}

void* longSleep(void* arg)
{
    auto* state = static_cast<SleepState*>(arg);
    state->started = true;
    state->result = Thread::sleep(60, 0);
    state->done = true;
    return nullptr;
}

TEST(ThreadSleep, SignalCutsTheSleepShort)
{
    struct sigaction action {};
    action.sa_handler = &onSignal; // no SA_RESTART: the sleep is cut short
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    SleepState state;
    Thread sleeper;
    sleeper.start("sleeper", &longSleep, &state);
    EXPECT_TRUE(spinUntil("the sleeper to start", [&] { return state.started.load(); }));
    // The signal may arrive before the sleep begins; send until it ends.
    EXPECT_TRUE(spinUntil("SIGUSR1 to cut the 60 s sleep short", [&] {
        ::pthread_kill(sleeper.id(), SIGUSR1);
        return state.done.load();
    }));
    sleeper.join();
    EXPECT_FALSE(state.result.load());
    ::sigaction(SIGUSR1, &previous, nullptr);
}

TEST(ThreadSleep, SubSecondPartsMustStayBelowOneSecond)
{
    EXPECT_THROW(Thread::sleepFor(0, 1000, 0, 0), vexo::SystemException);
    try {
        Thread::sleepFor(0, 1000, 0, 0);
    } catch (const vexo::SystemException& e) {
        EXPECT_EQ(e.rc(), -1);
        EXPECT_EQ(std::string(e.what()).rfind("OS call failed: ", 0), 0u);
    }
    EXPECT_TRUE(Thread::sleepFor(0, 0, 0, 1));
}

TEST(ThreadMode, FirstThreadSwitchesTheLoggerForGood)
{
    // Runs in a fresh child: the switch to per-thread registries is
    // process-wide and never undone.
    vexo::test::runInChild([] {
        ASSERT_EQ(vexo::liveThreadCount(), 0);
        Mutex mutex;
        {
            Lock guard(mutex);
            EXPECT_EQ(mutex.count(), 0); // single-threaded: the guard is free
        }
        {
            Thread thread;
            Lock guard(mutex);
            EXPECT_EQ(mutex.count(), 1);
            auto a = vexo::Logger::GetThreadPrivateLogger("util.thread.mode");
            auto b = vexo::Logger::GetLogger("util.thread.mode");
            EXPECT_EQ(a.get(), b.get());
        }
        EXPECT_EQ(vexo::liveThreadCount(), 0);
        Lock guard(mutex);
        EXPECT_EQ(mutex.count(), 0);
    });
}

} // namespace
