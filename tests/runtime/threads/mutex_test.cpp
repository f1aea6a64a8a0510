// Mutex, Lock and MaxWaitMutex with real threads. Each test runs in a child
// process so that the live-thread counter starts at 0 every time.
#include "runtime/mutex.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child.h"
#include "tests/runtime/wait_until.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/thread_count.h"

namespace {

using vexo::Lock;
using vexo::MaxWaitMutex;
using vexo::Mutex;
using vexo::test::runInChild;

using vexo::test::spinUntil;

// Keeps the WARN records of these tests off the machine's syslog.
void quietMutexChannel() {
    if (vexo::LoggerPtr logger = vexo::Logger::GetLogger("mutex")) {
        logger->setOutputLevel(vexo::Logger::DISABLED);
        logger->setMemoryLevel(vexo::Logger::DISABLED);
    }
}

int cancelState() {
    int state = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    pthread_setcancelstate(state, nullptr);
    return state;
}

TEST(ThreadCount, SetThreadCountRaisesAndResets) {
    runInChild([] {
        vexo::setThreadCount(false);
        EXPECT_EQ(vexo::liveThreadCount(), 0);
        vexo::setThreadCount(true);
        vexo::setThreadCount(true);
        EXPECT_EQ(vexo::liveThreadCount(), 2);
        vexo::adjustThreadCount(-1);
        EXPECT_EQ(vexo::liveThreadCount(), 1);
        vexo::setThreadCount(false);
        EXPECT_EQ(vexo::liveThreadCount(), 0);
    });
}

TEST(SingleThreadedMode, GuardsAndCappedMutexDoNothing) {
    runInChild([] {
        vexo::setThreadCount(false);
        Mutex mutex;
        const int before = cancelState();
        {
            Lock guard(mutex);
            EXPECT_EQ(mutex.count(), 0);
            EXPECT_FALSE(guard.locked());
            EXPECT_EQ(cancelState(), before);
            Lock attempt(mutex, Lock::tryMode);
            EXPECT_TRUE(attempt.tryLock());
            EXPECT_EQ(mutex.count(), 0);
            Lock polled(mutex, 0, 0);
            EXPECT_FALSE(polled.locked());
        }
        MaxWaitMutex capped(1);
        capped.lock();
        EXPECT_TRUE(capped.trylock());
        EXPECT_EQ(capped.count(), 0);
        mutex.signal();
        mutex.broadcast();

        // Locked directly, a Mutex is real even now.
        mutex.lock();
        EXPECT_EQ(mutex.count(), 1);
        EXPECT_TRUE(pthread_equal(mutex.owner(), pthread_self()));
        mutex.unlock();
        EXPECT_EQ(mutex.count(), 0);
    });
}

TEST(Lock, IncrementsFromEightThreadsAreNotLost) {
    runInChild([] {
        vexo::setThreadCount(true);
        Mutex mutex;
        long counter = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 100000; ++i) {
                    Lock guard(mutex);
                    ++counter;
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(counter, 800000);
        EXPECT_EQ(mutex.count(), 0);
    });
}

TEST(Lock, UnlockTwiceAndRelockAreHarmless) {
    runInChild([] {
        vexo::setThreadCount(true);
        Mutex mutex;
        Lock guard(mutex);
        EXPECT_TRUE(guard.locked());
        guard.doLock();  // already held: no second level
        EXPECT_EQ(mutex.count(), 1);
        guard.unLock();
        guard.unLock();
        EXPECT_EQ(mutex.count(), 0);
        Lock never(mutex, Lock::tryMode);
        never.unLock();
        EXPECT_EQ(mutex.count(), 0);
    });
}

TEST(Mutex, TrylockFromAnotherThreadLeavesCountAndOwner) {
    runInChild([] {
        vexo::setThreadCount(true);
        Mutex mutex;
        mutex.lock();
        const pthread_t self = pthread_self();
        std::thread other([&] {
            EXPECT_FALSE(mutex.trylock());
            EXPECT_EQ(mutex.count(), 1);
            EXPECT_TRUE(pthread_equal(mutex.owner(), self));
            Lock attempt(mutex, Lock::tryMode);
            EXPECT_FALSE(attempt.tryLock());
            EXPECT_FALSE(attempt.locked());
            EXPECT_EQ(cancelState(), PTHREAD_CANCEL_ENABLE);
        });
        other.join();
        EXPECT_TRUE(mutex.trylock());
        EXPECT_EQ(mutex.count(), 2);
        mutex.unlock();
        mutex.unlock();
        EXPECT_EQ(mutex.count(), 0);
        EXPECT_EQ(mutex.owner(), pthread_t{});
    });
}

TEST(Mutex, UnlockByAThreadThatDoesNotHoldItIsRefused) {
    runInChild([] {
        vexo::setThreadCount(true);
        Mutex mutex;
        EXPECT_THROW(mutex.unlock(), vexo::SystemException);
        mutex.lock();
        std::thread other([&] { EXPECT_THROW(mutex.unlock(), vexo::SystemException); });
        other.join();
        EXPECT_EQ(mutex.count(), 1);
        mutex.unlock();
    });
}

TEST(Mutex, WaitReleasesEveryLevelAndRestoresThem) {
    runInChild([] {
        quietMutexChannel();
        vexo::setThreadCount(true);
        Mutex mutex;
        std::atomic<bool> waiting{false};
        std::atomic<bool> otherGotIn{false};
        pthread_t waiter{};
        std::thread first([&] {
            waiter = pthread_self();
            mutex.lock();
            mutex.lock();
            mutex.lock();
            waiting = true;
            EXPECT_TRUE(mutex.wait());
            EXPECT_EQ(mutex.count(), 3);
            EXPECT_TRUE(pthread_equal(mutex.owner(), pthread_self()));
            EXPECT_TRUE(otherGotIn);
            mutex.unlock();
            mutex.unlock();
            mutex.unlock();
        });
        EXPECT_TRUE(spinUntil("the first thread to wait on the mutex", [&] { return waiting.load(); }));
        {
            // Succeeds only once the waiter has released all three levels.
            Lock guard(mutex);
            EXPECT_EQ(mutex.count(), 1);
            otherGotIn = true;
            mutex.signal();
        }
        first.join();
        EXPECT_EQ(mutex.count(), 0);
    });
}

TEST(Mutex, PastDeadlineReturnsFalseAtOnce) {
    runInChild([] {
        vexo::setThreadCount(true);
        Mutex mutex;
        Lock guard(mutex);
        struct timespec past;
        clock_gettime(CLOCK_REALTIME, &past);
        past.tv_sec -= 10;
        EXPECT_FALSE(mutex.wait(past));
        EXPECT_EQ(mutex.count(), 1);
        EXPECT_TRUE(pthread_equal(mutex.owner(), pthread_self()));
    });
}

TEST(Mutex, WaitWithoutHoldingIsRefused) {
    runInChild([] {
        quietMutexChannel();
        vexo::setThreadCount(true);
        Mutex mutex;
        struct timespec past = {0, 0};
        EXPECT_THROW(mutex.wait(past), vexo::SystemException);
        EXPECT_EQ(mutex.count(), 0);
    });
}

TEST(Lock, WaitSecondsLastsTheWholeIntervalWhereverInTheSecond) {
    runInChild([] {
        vexo::setThreadCount(true);
        Mutex mutex;
        // Start near the beginning, the middle and the very end of a second,
        // where a deadline built from whole seconds would already have passed.
        for (long offset : {100'000'000L, 500'000'000L, 970'000'000L}) {
            struct timespec now;
            clock_gettime(CLOCK_REALTIME, &now);
            struct timespec start = {now.tv_sec + 1, offset};
            clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &start, nullptr);

            Lock guard(mutex);
            // Timed on the wall clock, which the deadline is on: a virtual
            // machine's wall clock can run some thousandths faster than the
            // steady clock while the host corrects it.
            const auto begin = std::chrono::system_clock::now();
            EXPECT_FALSE(guard.waitSeconds(0, 50'000'000));
            const auto elapsed = std::chrono::system_clock::now() - begin;
            EXPECT_GE(elapsed, std::chrono::milliseconds(50)) << "start offset " << offset;
            EXPECT_EQ(mutex.count(), 1);
        }
    });
}

TEST(Lock, WaitSecondsReturnsTrueWhenSignalled) {
    runInChild([] {
        vexo::setThreadCount(true);
        Mutex mutex;
        bool ready = false;
        std::thread signaller([&] {
            Lock guard(mutex);
            ready = true;
            mutex.broadcast();
        });
        {
            Lock guard(mutex);
            const auto until = vexo::test::waitDeadline();
            while (!ready && std::chrono::steady_clock::now() < until) guard.waitSeconds(5, 0);
            EXPECT_TRUE(ready) << "waited " << vexo::test::kWaitDeadline.count() << " s for the signaller";
        }
        signaller.join();
    });
}

TEST(Lock, PollingConstructorAcquiresOnceReleased) {
    runInChild([] {
        vexo::setThreadCount(true);
        Mutex mutex;
        mutex.lock();
        std::atomic<bool> acquired{false};
        std::thread poller([&] {
            Lock guard(mutex, 0, 1'000'000);
            EXPECT_TRUE(guard.locked());
            EXPECT_TRUE(pthread_equal(mutex.owner(), pthread_self()));
            acquired = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(acquired);
        mutex.unlock();
        poller.join();
        EXPECT_TRUE(acquired);
        EXPECT_EQ(mutex.count(), 0);

        mutex.lock();
        std::thread defaultInterval([&] { Lock guard(mutex, 0, 0); });
        mutex.unlock();
        defaultInterval.join();
    });
}

TEST(MaxWaitMutex, RefusesAWaiterBeyondTheCap) {
    runInChild([] {
        vexo::setThreadCount(true);
        MaxWaitMutex capped(2);
        capped.lock();
        EXPECT_EQ(capped.waiters(), 0);

        std::vector<std::thread> waiters;
        for (int i = 0; i < 2; ++i) {
            waiters.emplace_back([&] {
                capped.lock();
                capped.unlock();
            });
        }
        EXPECT_TRUE(spinUntil("two callers waiting on the capped mutex", [&] { return capped.waiters() == 2; },
                              [&] { return std::to_string(capped.waiters()) + " waiting"; }));

        std::thread fourth([&] {
            try {
                capped.lock();
                ADD_FAILURE() << "a fourth caller was admitted";
                capped.unlock();
            } catch (const vexo::TryAgainException& e) {
                EXPECT_EQ(e.rc(), 11);
                EXPECT_STREQ(e.what(), "too many clients waiting for mutex (configure more threads?)");
            }
            EXPECT_THROW(capped.trylock(), vexo::TryAgainException);
        });
        fourth.join();
        EXPECT_EQ(capped.waiters(), 2);

        // The holder is not counted when it locks again.
        capped.lock();
        EXPECT_EQ(capped.count(), 2);
        EXPECT_TRUE(capped.trylock());
        EXPECT_EQ(capped.waiters(), 2);
        capped.unlock();
        capped.unlock();
        capped.unlock();
        for (std::thread& waiter : waiters) waiter.join();
        EXPECT_EQ(capped.waiters(), 0);
        EXPECT_EQ(capped.count(), 0);
    });
}

struct CancelProbe {
    Mutex mutex;
    std::atomic<bool> holding{false};
    std::atomic<bool> cancelSent{false};
    std::atomic<bool> ranAfterCancel{false};
    std::atomic<bool> ranAfterRelease{false};
};

void* holdThroughCancel(void* arg) {
    auto* probe = static_cast<CancelProbe*>(arg);
    {
        Lock guard(probe->mutex);
        probe->holding = true;
        // Only plain values on this frame: the cancellation unwinds it, and
        // AddressSanitizer would find the scopes of objects it left behind.
        // The joining thread reports a request that never came.
        const time_t until = ::time(nullptr) + vexo::test::kWaitDeadline.count();
        // deferred: cancellation is disabled here
        while (!probe->cancelSent && ::time(nullptr) < until) pthread_testcancel();
        probe->ranAfterCancel = true;
    }
    probe->ranAfterRelease = true;
    return nullptr;
}

TEST(Lock, CancellationTakesEffectAtRelease) {
    runInChild([] {
        vexo::setThreadCount(true);
        CancelProbe probe;
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, nullptr, holdThroughCancel, &probe), 0);
        EXPECT_TRUE(spinUntil("the thread to hold the mutex", [&] { return probe.holding.load(); }));
        ASSERT_EQ(pthread_cancel(thread), 0);
        probe.cancelSent = true;
        void* result = nullptr;
        ASSERT_EQ(pthread_join(thread, &result), 0);
        EXPECT_EQ(result, PTHREAD_CANCELED);
        EXPECT_TRUE(probe.ranAfterCancel);
        EXPECT_FALSE(probe.ranAfterRelease);
        EXPECT_EQ(probe.mutex.count(), 0);
        EXPECT_TRUE(probe.mutex.trylock());
        probe.mutex.unlock();
    });
}

TEST(GetOrCreateMutex, FillsAnEmptySlotOnce) {
    Mutex* slot = nullptr;
    Mutex& first = vexo::getOrCreateMutex(slot);
    const std::unique_ptr<Mutex> owner(slot);
    EXPECT_EQ(&first, slot);
    EXPECT_EQ(&vexo::getOrCreateMutex(slot), &first);
    EXPECT_TRUE(vexo::threadsAvailable());
}

}  // namespace
