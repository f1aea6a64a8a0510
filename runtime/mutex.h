// Recursive mutex with its own condition variable, the scope guard Lock, the
// capped MaxWaitMutex, and two helpers.
//
// Single-threaded mode: while the process-wide live-thread counter
// (runtime/thread.h) is 0, Lock, signal/broadcast and MaxWaitMutex do nothing, so
// programs that never start a thread pay nothing for locking. A Mutex locked
// directly with Mutex::lock is always really locked.
#pragma once

#include <pthread.h>
#include <time.h>

#include <atomic>

namespace vexo {

class Mutex {
public:
    // Never raises: a failing platform call is reported to syslog.
    Mutex() noexcept;
    virtual ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Blocking, recursive. Raises the OS-call failure (SystemException).
    virtual void lock();
    // Raises the OS-call failure (EPERM) when the caller does not hold it.
    virtual void unlock();
    // One non-blocking attempt; false when another thread holds the mutex.
    virtual bool trylock();

    // Waits on the condition with the mutex held by the caller. Every level of
    // a recursive hold is released while waiting and taken back before return.
    // True when woken, false when the absolute CLOCK_REALTIME deadline passed.
    bool wait();
    bool wait(const struct timespec& deadline);

    // Wake one, or all, waiters; nothing while no threads exist.
    void signal();
    void broadcast();

    // Recursion depth of the current owner, and the owner (0 when free).
    int count() const noexcept { return m_count.load(std::memory_order_relaxed); }
    pthread_t owner() const noexcept { return m_owner.load(std::memory_order_relaxed); }
    // True when the calling thread holds the mutex through this object.
    bool heldByCaller() const noexcept;

private:
    bool waitUntil(const struct timespec* deadline);

    pthread_mutex_t m_mutex;
    pthread_cond_t m_cond;
    // Changed only by the thread holding m_mutex; atomic so that other
    // threads may look at them.
    std::atomic<int> m_count{0};
    std::atomic<pthread_t> m_owner{0};
};

// Scope guard over a Mutex. While it holds the mutex the thread cannot be
// cancelled; a cancellation requested meanwhile takes effect at unLock.
class Lock {
public:
    struct TryMode {};
    static constexpr TryMode tryMode{};

    // Locks at once (doLock).
    explicit Lock(Mutex& mutex);
    // Does not lock; the owner calls tryLock once.
    Lock(Mutex& mutex, TryMode);
    // Acquires by polling trylock, sleeping the interval between attempts
    // (0, 0 means 10 ms). No upper bound on the attempts.
    Lock(Mutex& mutex, time_t pollSeconds, long pollNanoseconds);
    // unLock is a cancellation point; glibc's forced unwind must be able to
    // leave this destructor, so it may not be noexcept.
    ~Lock() noexcept(false);
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    void doLock();
    // Releases when held, then honours a pending cancellation. Harmless twice.
    void unLock();
    // True without locking while no threads exist.
    bool tryLock();
    // Waits on the mutex's condition for the given time at most; false when
    // the time passed without a wake-up.
    bool waitSeconds(time_t seconds, long nanoseconds);

    bool locked() const noexcept { return m_locked; }

private:
    void disableCancel();
    void restoreCancel();

    Mutex& m_mutex;
    int m_savedCancelState = PTHREAD_CANCEL_ENABLE;
    bool m_locked = false;
};

// A Mutex that refuses new waiters beyond a cap with TryAgainException
// (rc 11). Recursive acquisitions by the owner are not counted.
class MaxWaitMutex : public Mutex {
public:
    // maxWaiters 0 means no cap.
    explicit MaxWaitMutex(int maxWaiters) noexcept;
    ~MaxWaitMutex() override;

    void lock() override;
    bool trylock() override;

    int waiters() const noexcept;

private:
    bool admit();
    void leave();

    int m_maxWaiters;
    mutable Mutex m_guard;
    int m_waiters = 0;
};

// True when the platform thread library is present (always, with glibc).
bool threadsAvailable() noexcept;

// The mutex in the slot, creating it when the slot is empty. The slot owns
// the mutex for the rest of the process. No locking around the slot.
Mutex& getOrCreateMutex(Mutex*& slot);

}  // namespace vexo
