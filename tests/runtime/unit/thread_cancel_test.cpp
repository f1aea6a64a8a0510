// Thread cancellation. Kept out of the ThreadSanitizer pass (it does not see
// the synchronisation of cancellation clean-ups); each case runs in a forked
// child so that the live-thread counter and the logger's per-thread mode die
// with it.

#include "runtime/mutex.h"
#include "runtime/thread.h"
#include "tests/runtime/wait_until.h"
#include "tests/support/child.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// AddressSanitizer does not unpoison the stack that a cancellation unwinds
// and reports the frames left behind; these cases run in the plain build.
#if defined(__SANITIZE_ADDRESS__)
#define VEXO_SKIP_UNDER_ASAN() GTEST_SKIP() << "cancellation unwinding is not followed by AddressSanitizer"
#else
#define VEXO_SKIP_UNDER_ASAN() (void)0
#endif

class Watched : public Thread {
public:
    void unexpectedTermination() override { terminated = true; }
    std::atomic<bool> terminated{false};
};

struct State {
    vexo::Mutex mutex;
    std::atomic<bool> started{false};
    std::atomic<bool> sent{false};
    std::atomic<bool> after{false};
};

void* sleepForever(void* arg)
{
    auto* state = static_cast<State*>(arg);
    state->started = true;
    for (;;)
        Thread::sleep(0, 1000000);
    return nullptr;
}

void* holdThenRelease(void* arg)
{
    auto* state = static_cast<State*>(arg);
    {
        vexo::Lock guard(state->mutex);
        state->started = true;
        // Cancellation is disabled while the guard holds: these cancellation
        // points let nothing happen.
        const auto until = vexo::test::waitDeadline();
        while (!state->sent && std::chrono::steady_clock::now() < until)
            Thread::yield();
        EXPECT_TRUE(state->sent.load()) << "waited " << vexo::test::kWaitDeadline.count()
                                        << " s for the cancel request";
        state->after = false;
    }
    state->after = true; // never reached: the release acted on the request
    return nullptr;
}

TEST(ThreadCancel, CancelledRoutineRunsTheHookAndClearsRunning)
{
    VEXO_SKIP_UNDER_ASAN();
    vexo::test::runInChild([] {
        State state;
        Watched thread;
        thread.start("cancelled", &sleepForever, &state);
        ASSERT_TRUE(vexo::test::spinUntil("the thread to start", [&] { return state.started.load(); }));
        thread.cancel();
        thread.join();
        EXPECT_TRUE(thread.isCancelled());
        EXPECT_TRUE(thread.terminated.load());
        EXPECT_FALSE(thread.isRunning());
    });
}

TEST(ThreadCancel, RequestWhileLockHeldActsAtRelease)
{
    VEXO_SKIP_UNDER_ASAN();
    vexo::test::runInChild([] {
        State state;
        Watched thread;
        thread.start("holder", &holdThenRelease, &state);
        ASSERT_TRUE(vexo::test::spinUntil("the thread to start", [&] { return state.started.load(); }));
        thread.cancel();
        EXPECT_EQ(state.mutex.count(), 1); // still held after the request
        state.sent = true;
        thread.join();
        EXPECT_FALSE(state.after.load());
        EXPECT_TRUE(thread.terminated.load());
        EXPECT_EQ(state.mutex.count(), 0);
        EXPECT_TRUE(state.mutex.trylock());
        state.mutex.unlock();
    });
}

TEST(ThreadCancel, CancelBeforeRunningDoesNothing)
{
    vexo::test::runInChild([] {
        Watched thread;
        thread.cancel();
        EXPECT_FALSE(thread.isCancelled());
    });
}

} // namespace

// Test sources may be compiled together as one unit: the macro ends here.
#undef VEXO_SKIP_UNDER_ASAN
