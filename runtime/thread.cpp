#include "runtime/thread.h"

#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/properties.h"
#include "runtime/config_value.h"

#include <errno.h>
#include <sched.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* kUnit = "runtime/thread.cpp";
constexpr const char* kChannel = "util.thread";
// pthread_setname_np takes at most 15 bytes and the NUL.
constexpr std::size_t kPlatformNameMax = 15;

pthread_once_t gRegistryOnce = PTHREAD_ONCE_INIT;
pthread_key_t gRegistryKey;

std::atomic<vexo::BeforeFirstThread> g_beforeFirstThread{nullptr};
std::atomic<bool> g_firstThreadPrepared{false};

void checkThreadCall(int line, int rc)
{
    if (rc != 0)
        vexo::throwOsCallFailed(kUnit, line, rc);
}

// Saves the calling thread's cancellation state, disables cancellation and
// restores the state without a cancellation point.
class NoCancelScope {
public:
    NoCancelScope() { ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &m_saved); }
    ~NoCancelScope()
    {
        int ignored = 0;
        ::pthread_setcancelstate(m_saved, &ignored);
    }
    NoCancelScope(const NoCancelScope&) = delete;
    NoCancelScope& operator=(const NoCancelScope&) = delete;

private:
    int m_saved = PTHREAD_CANCEL_ENABLE;
};

} // namespace

namespace vexo {

bool threadPriorityEnabled()
{
    std::string value = vexo::detail::configValue(vexo::PN::AGENTRIX_CLIENTS_THREADS_PRIORITY);
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return value == "true" || value == "yes" || value == "1";
}

void touchThreadLogger()
{
    LoggerPtr logger = Logger::GetThreadPrivateLogger(kChannel);
    logger.reset();
}

void setBeforeFirstThread(BeforeFirstThread prepare) { g_beforeFirstThread.store(prepare, std::memory_order_release); }

} // namespace vexo

Thread::Thread()
{
    vexo::adjustThreadCount(+1);
}

Thread::~Thread()
{
    // A destructor may not become a cancellation point: a pending request
    // acts at the owner's next one instead.
    NoCancelScope noCancel;
    try {
        vexo::adjustThreadCount(-1);
    } catch (const std::exception&) {
        // The counter's mutex failing is reported by the mutex itself.
    }
}

void Thread::unexpectedTermination() {}

void Thread::createRegistryKey()
{
    ::pthread_key_create(&gRegistryKey, &Thread::registryDestructor);
}

pthread_key_t Thread::registryKey()
{
    ::pthread_once(&gRegistryOnce, &Thread::createRegistryKey);
    return gRegistryKey;
}

// Runs when a thread ends while still registered: it was cancelled or left
// through pthread_exit inside its routine.
void Thread::registryDestructor(void* value)
{
    auto* thread = static_cast<Thread*>(value);
    if (!thread)
        return;
    thread->unexpectedTermination();
    thread->m_running.store(false, std::memory_order_release);
}

void Thread::start(const char* name, Routine routine, void* arg)
{
    // An exchange, not a once flag: the preparation may itself start a
    // Thread (a logger's), which must not wait for it.
    if (!g_firstThreadPrepared.exchange(true, std::memory_order_acq_rel)) {
        if (const vexo::BeforeFirstThread prepare = g_beforeFirstThread.load(std::memory_order_acquire))
            prepare();
    }
    m_routine = routine;
    m_arg = arg;
    if (name)
        m_name = name;

    vexo::LoggerPtr logger = vexo::Logger::GetThreadPrivateLogger(kChannel);
    pthread_attr_t attr;
    checkThreadCall(__LINE__, ::pthread_attr_init(&attr));
    struct AttrGuard {
        pthread_attr_t* attr;
        ~AttrGuard() { ::pthread_attr_destroy(attr); }
    } attrGuard{&attr};

    const std::string stackText = vexo::detail::configValue(vexo::PN::AGENTRIX_CLIENTS_THREADS_STACKSIZE);
    if (!stackText.empty()) {
        const auto stackSize = static_cast<int32_t>(std::strtol(stackText.c_str(), nullptr, 10));
        if (stackSize > 0) {
            if (::pthread_attr_setstacksize(&attr, static_cast<size_t>(stackSize)) != 0)
                VEXO_LOG(logger, vexo::Logger::DEBUG, "Failed to set the thread stack size, using system default");
            else
                VEXO_LOG(logger, vexo::Logger::DEBUG, "Set the pthread stack size to %d", stackSize);
        }
    }
    // With the default inherit-scheduling attribute the policy only takes
    // effect where the platform honours it explicitly.
    if (vexo::threadPriorityEnabled())
        ::pthread_attr_setschedpolicy(&attr, SCHED_FIFO);

    pthread_t id{};
    checkThreadCall(__LINE__, ::pthread_create(&id, &attr, &Thread::threadMain, this));
    m_id.store(id, std::memory_order_release);
}

void* Thread::threadMain(void* self)
{
    auto* thread = static_cast<Thread*>(self);
    vexo::LoggerPtr logger = vexo::Logger::GetThreadPrivateLogger(kChannel);
    // The creator stores the identifier after pthread_create returns; wait
    // for it so that everything below sees a complete object.
    while (thread->m_id.load(std::memory_order_acquire) == pthread_t{})
        ::sched_yield();

    if (!thread->m_name.empty())
        ::pthread_setname_np(::pthread_self(), thread->m_name.substr(0, kPlatformNameMax).c_str());

    ::pthread_setspecific(registryKey(), thread);
    thread->m_running.store(true, std::memory_order_release);
    void* result = thread->m_routine(thread->m_arg);
    ::pthread_setspecific(registryKey(), nullptr);
    thread->m_running.store(false, std::memory_order_release);
    return result;
}

void Thread::join()
{
    if (m_notJoinable)
        return;
    checkThreadCall(__LINE__, ::pthread_join(m_id.load(std::memory_order_acquire), nullptr));
    m_notJoinable = true;
}

void Thread::detach()
{
    checkThreadCall(__LINE__, ::pthread_detach(m_id.load(std::memory_order_acquire)));
    m_notJoinable = true;
}

void Thread::cancel()
{
    if (!m_running.load(std::memory_order_acquire))
        return;
    m_cancelled.store(true, std::memory_order_release);
    checkThreadCall(__LINE__, ::pthread_cancel(m_id.load(std::memory_order_acquire)));
}

void Thread::stop()
{
    cancel();
    join();
}

Thread* Thread::current()
{
    return static_cast<Thread*>(::pthread_getspecific(registryKey()));
}

bool Thread::sleep(time_t seconds, long nanoseconds)
{
    ::pthread_testcancel();
    const struct timespec interval = {seconds, nanoseconds};
    if (::nanosleep(&interval, nullptr) != 0) {
        if (errno == EINTR)
            return false;
        vexo::throwOsCallFailed(kUnit, __LINE__, errno, -1);
    }
    ::pthread_testcancel();
    return true;
}

bool Thread::sleepFor(time_t seconds, long milliseconds, long microseconds, long nanoseconds)
{
    return sleep(seconds, (milliseconds * 1000 + microseconds) * 1000 + nanoseconds);
}

void Thread::disableCancel()
{
    int previous = 0;
    checkThreadCall(__LINE__, ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous));
}

void Thread::enableCancel()
{
    int previous = 0;
    checkThreadCall(__LINE__, ::pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &previous));
    ::pthread_testcancel();
}

void Thread::yield()
{
    ::pthread_testcancel();
    if (::sched_yield() != 0)
        vexo::throwOsCallFailed(kUnit, __LINE__, errno, -1);
}

void Thread::changePriority(pthread_t thread, int change)
{
    if (!vexo::threadPriorityEnabled())
        return;
    vexo::LoggerPtr logger = vexo::Logger::GetThreadPrivateLogger(kChannel);
    const char* verb = change > 0 ? "Increase" : "Decrease";
    int policy = 0;
    struct sched_param param {};
    int rc = ::pthread_getschedparam(thread, &policy, &param);
    if (rc != 0) {
        VEXO_LOG(logger, vexo::Logger::DEBUG, "Can't determine previous thread priority: %d", rc);
        return;
    }
    param.sched_priority += change;
    rc = ::pthread_setschedparam(thread, SCHED_FIFO, &param);
    if (rc != 0)
        VEXO_LOG(logger, vexo::Logger::DEBUG, "%s thread priority failed: %d", verb, rc);
    else
        VEXO_LOG(logger, vexo::Logger::DEBUG, "%s thread priority to %d", verb, param.sched_priority);
}
