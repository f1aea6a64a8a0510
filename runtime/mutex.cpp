#include "runtime/mutex.h"

#include <errno.h>
#include <syslog.h>

#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/thread_count.h"

namespace vexo {

namespace {

constexpr const char* kUnit = "runtime/mutex.cpp";

// Constructor and destructor failures cannot raise; they go straight to
// syslog, never through the logger (which itself is built on Mutex).
void reportCtorFailure(int line, int rc) {
    if (rc != 0) ::syslog(LOG_WARNING, "%s:%d OS system call returned: %d", kUnit, line, rc);
}

void checkMutexCall(int line, int rc) {
    if (rc != 0) throwOsCallFailed(kUnit, line, rc);
}

// The record of a wait on a recursively held (or not held) mutex.
void warnRecursiveWait(int count) {
    VEXO_LOG(Logger::GetThreadPrivateLogger("mutex"), Logger::WARN,
             "Mutex::wait called with lock held recursively: count = %d", count);
}

std::atomic<bool> g_threadsDetermined{false};
std::atomic<bool> g_threadsAvailable{false};

bool threadsReady() noexcept {
    if (!g_threadsDetermined.load(std::memory_order_acquire)) return threadsAvailable();
    return g_threadsAvailable.load(std::memory_order_relaxed);
}

}  // namespace

bool threadsAvailable() noexcept {
    // Since glibc 2.34 the thread library is part of libc itself, so the
    // answer cannot be "absent"; keep the determined/value pair for readers.
    g_threadsAvailable.store(true, std::memory_order_relaxed);
    g_threadsDetermined.store(true, std::memory_order_release);
    return true;
}

Mutex& getOrCreateMutex(Mutex*& slot) {
    if (slot == nullptr) slot = new Mutex;  // owned by the slot for the process lifetime
    return *slot;
}

// ---- Mutex -----------------------------------------------------------------

Mutex::Mutex() noexcept {
    if (!threadsReady()) return;
    pthread_mutexattr_t attr;
    int rc = ::pthread_mutexattr_init(&attr);
    reportCtorFailure(__LINE__, rc);
    reportCtorFailure(__LINE__, ::pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE));
    reportCtorFailure(__LINE__, ::pthread_mutex_init(&m_mutex, &attr));
    if (rc == 0) reportCtorFailure(__LINE__, ::pthread_mutexattr_destroy(&attr));
    reportCtorFailure(__LINE__, ::pthread_cond_init(&m_cond, nullptr));
}

Mutex::~Mutex() {
    if (!threadsReady()) return;
    reportCtorFailure(__LINE__, ::pthread_mutex_destroy(&m_mutex));
    reportCtorFailure(__LINE__, ::pthread_cond_destroy(&m_cond));
}

bool Mutex::heldByCaller() const noexcept {
    return count() > 0 && ::pthread_equal(owner(), ::pthread_self());
}

void Mutex::lock() {
    checkMutexCall(__LINE__, ::pthread_mutex_lock(&m_mutex));
    m_count.fetch_add(1, std::memory_order_relaxed);
    m_owner.store(::pthread_self(), std::memory_order_relaxed);
}

void Mutex::unlock() {
    // An unbalanced unlock would drive the count negative and release a
    // mutex that belongs to someone else.
    if (!heldByCaller()) throwOsCallFailed(kUnit, __LINE__, EPERM);
    if (m_count.fetch_sub(1, std::memory_order_relaxed) == 1) m_owner.store(0, std::memory_order_relaxed);
    checkMutexCall(__LINE__, ::pthread_mutex_unlock(&m_mutex));
}

bool Mutex::trylock() {
    const int rc = ::pthread_mutex_trylock(&m_mutex);
    if (rc == EBUSY) return false;
    checkMutexCall(__LINE__, rc);
    m_count.fetch_add(1, std::memory_order_relaxed);
    m_owner.store(::pthread_self(), std::memory_order_relaxed);
    return true;
}

bool Mutex::wait() { return waitUntil(nullptr); }

bool Mutex::wait(const struct timespec& deadline) { return waitUntil(&deadline); }

bool Mutex::waitUntil(const struct timespec* deadline) {
    const int levels = count();
    if (levels != 1) warnRecursiveWait(levels);
    // Waiting on a mutex the caller does not hold is undefined for the
    // platform; refuse it instead.
    if (!heldByCaller()) throwOsCallFailed(kUnit, __LINE__, EPERM);

    const pthread_t self = owner();
    m_count.store(0, std::memory_order_relaxed);
    m_owner.store(0, std::memory_order_relaxed);
    for (int i = 1; i < levels; ++i) checkMutexCall(__LINE__, ::pthread_mutex_unlock(&m_mutex));

    int rc = deadline != nullptr ? ::pthread_cond_timedwait(&m_cond, &m_mutex, deadline)
                                 : ::pthread_cond_wait(&m_cond, &m_mutex);
    // The condition wait gives the last level back even on failure.
    for (int i = 1; i < levels; ++i) {
        const int relock = ::pthread_mutex_lock(&m_mutex);
        if (rc == 0 && relock != 0) rc = relock;
    }
    m_count.store(levels, std::memory_order_relaxed);
    m_owner.store(self, std::memory_order_relaxed);

    if (rc == ETIMEDOUT && deadline != nullptr) return false;
    checkMutexCall(__LINE__, rc);
    return true;
}

void Mutex::signal() {
    if (!threadsExist()) return;
    checkMutexCall(__LINE__, ::pthread_cond_signal(&m_cond));
}

void Mutex::broadcast() {
    if (!threadsExist()) return;
    checkMutexCall(__LINE__, ::pthread_cond_broadcast(&m_cond));
}

// ---- Lock ------------------------------------------------------------------

Lock::Lock(Mutex& mutex) : m_mutex(mutex) { doLock(); }

Lock::Lock(Mutex& mutex, TryMode) : m_mutex(mutex) {}

Lock::Lock(Mutex& mutex, time_t pollSeconds, long pollNanoseconds) : m_mutex(mutex) {
    if (!threadsExist()) return;
    struct timespec interval = {pollSeconds, pollNanoseconds};
    if (pollSeconds == 0 && pollNanoseconds == 0) interval.tv_nsec = 10'000'000;
    disableCancel();
    try {
        while (!m_mutex.trylock()) {
            if (::nanosleep(&interval, nullptr) != 0 && errno != EINTR) {
                throwOsCallFailed(kUnit, __LINE__, errno, -1);
            }
        }
    } catch (...) {
        restoreCancel();
        throw;
    }
    m_locked = true;
}

Lock::~Lock() noexcept(false) { unLock(); }

void Lock::disableCancel() {
    int previous = PTHREAD_CANCEL_ENABLE;
    checkMutexCall(__LINE__, ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous));
    m_savedCancelState = previous;
}

void Lock::restoreCancel() {
    int ignored = 0;
    checkMutexCall(__LINE__, ::pthread_setcancelstate(m_savedCancelState, &ignored));
}

void Lock::doLock() {
    // A guard that already holds must not add a level it would never release.
    if (m_locked || !threadsExist()) return;
    disableCancel();
    try {
        m_mutex.lock();
    } catch (...) {
        restoreCancel();
        throw;
    }
    m_locked = true;
}

void Lock::unLock() {
    if (!m_locked) return;
    m_mutex.unlock();
    m_locked = false;
    if (m_savedCancelState == PTHREAD_CANCEL_ENABLE) {
        restoreCancel();
        ::pthread_testcancel();
    }
}

bool Lock::tryLock() {
    if (m_locked || !threadsExist()) return true;
    disableCancel();
    bool acquired = false;
    try {
        acquired = m_mutex.trylock();
    } catch (...) {
        restoreCancel();
        throw;
    }
    if (!acquired) {
        restoreCancel();
        return false;
    }
    m_locked = true;
    return true;
}

bool Lock::waitSeconds(time_t seconds, long nanoseconds) {
    // The deadline counts from now, fraction of the current second included,
    // so a short wait really lasts its full length.
    struct timespec deadline;
    ::clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += seconds + nanoseconds / 1'000'000'000L;
    deadline.tv_nsec += nanoseconds % 1'000'000'000L;
    if (deadline.tv_nsec >= 1'000'000'000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1'000'000'000L;
    } else if (deadline.tv_nsec < 0) {
        deadline.tv_sec -= 1;
        deadline.tv_nsec += 1'000'000'000L;
    }
    return m_mutex.wait(deadline);
}

// ---- MaxWaitMutex ----------------------------------------------------------

MaxWaitMutex::MaxWaitMutex(int maxWaiters) noexcept : m_maxWaiters(maxWaiters) {}

MaxWaitMutex::~MaxWaitMutex() = default;

int MaxWaitMutex::waiters() const noexcept {
    Lock guard(m_guard);
    return m_waiters;
}

bool MaxWaitMutex::admit() {
    if (!threadsExist() || m_maxWaiters == 0) return false;
    if (heldByCaller()) return false;
    Lock guard(m_guard);
    if (m_waiters >= m_maxWaiters) {
        throw TryAgainException(kUnit, __LINE__, "too many clients waiting for mutex (configure more threads?)", 11);
    }
    ++m_waiters;
    return true;
}

void MaxWaitMutex::leave() {
    if (!threadsExist()) return;
    Lock guard(m_guard);
    --m_waiters;
}

void MaxWaitMutex::lock() {
    if (!threadsExist()) return;
    const bool counted = admit();
    try {
        Mutex::lock();
    } catch (...) {
        if (counted) leave();
        throw;
    }
    if (counted) leave();
}

bool MaxWaitMutex::trylock() {
    if (!threadsExist()) return true;
    const bool counted = admit();
    bool acquired = false;
    try {
        acquired = Mutex::trylock();
    } catch (...) {
        if (counted) leave();
        throw;
    }
    if (counted) leave();
    return acquired;
}

}  // namespace vexo
