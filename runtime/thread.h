// Thread: the system's only way to start a thread. Each Thread object raises
// the process-wide live-thread counter (runtime/thread_count.h) from its
// construction to its destruction, which switches the whole core library into
// threaded mode: Lock really locks, the logger keeps per-thread registries.
// hostprobe and logbeacon never construct one.
#pragma once

#include "runtime/thread_count.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <string>

class Thread {
public:
    using Routine = void* (*)(void*);

    // Raises the live-thread counter (before any start).
    Thread();
    // Lowers the counter. Neither joins nor cancels: the owner stops and
    // joins the thread first.
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Called in the ending thread when it ends while still registered
    // (cancelled, or left through pthread_exit inside its routine).
    virtual void unexpectedTermination();

    // Starts the platform thread running routine(arg). A name given replaces
    // the stored one (and is shown to the platform, cut to 15 bytes).
    // Reads "agentrix.clients.threads.stacksize" and
    // "agentrix.clients.threads.priority". Raises the OS-call failure.
    void start(const char* name, Routine routine, void* arg);
    // Waits for the thread once; later calls and calls after detach return.
    void join();
    void detach();
    // Sends a cancellation request when the routine is running.
    void cancel();
    // cancel, then join.
    void stop();

    // The Thread of the calling thread; null in threads not started here
    // (the main thread included).
    static Thread* current();

    // A cancellation point, a sleep, a second cancellation point. False when
    // a signal cut the sleep short. nanoseconds must stay below one second.
    static bool sleep(time_t seconds, long nanoseconds);
    // sleep(seconds, (milliseconds * 1000 + microseconds) * 1000 +
    // nanoseconds); nothing is carried into the seconds.
    static bool sleepFor(time_t seconds, long milliseconds, long microseconds, long nanoseconds);
    static void disableCancel();
    // Enables cancellation and honours a pending request at once.
    static void enableCancel();
    // A cancellation point, then yields the processor.
    static void yield();
    // Adds change to the real-time priority of thread when
    // "agentrix.clients.threads.priority" is on; failures are only logged.
    static void changePriority(pthread_t thread, int change);

    const std::string& name() const noexcept { return m_name; }
    bool isRunning() const noexcept { return m_running.load(std::memory_order_acquire); }
    bool isCancelled() const noexcept { return m_cancelled.load(std::memory_order_acquire); }
    bool isJoinable() const noexcept { return !m_notJoinable; }
    pthread_t id() const noexcept { return m_id.load(std::memory_order_acquire); }

private:
    static void* threadMain(void* self);
    static void registryDestructor(void* value);
    static void createRegistryKey();
    static pthread_key_t registryKey();

    std::string m_name;
    std::atomic<bool> m_running{false};
    bool m_notJoinable = false;
    std::atomic<pthread_t> m_id{0};
    Routine m_routine = nullptr;
    std::atomic<bool> m_cancelled{false};
    void* m_arg = nullptr;
};

namespace vexo {

// True when "agentrix.clients.threads.priority", lower-cased, is "true",
// "yes" or "1".
bool threadPriorityEnabled();

// Takes the calling thread's "util.thread" logger and releases it again.
void touchThreadLogger();

// Work that may be done only while the process runs one thread, such as
// changing the environment (a getenv in another thread races with setenv).
// The first Thread::start runs it once, before its thread exists. The LDAP
// layer, above the runtime, installs its library's one-time initialisation
// when the program starts.
using BeforeFirstThread = void (*)();
void setBeforeFirstThread(BeforeFirstThread prepare);

}  // namespace vexo
