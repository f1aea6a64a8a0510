#include "runtime/log_writer.h"

#include "runtime/error_util.h"
#include "runtime/log_destination.h"
#include "runtime/logfile.h"
#include "runtime/mutex.h"
#include "runtime/names_keys.h"
#include "runtime/no_destructor.h"
#include "runtime/properties.h"
#include "runtime/thread.h"
#include "runtime/thread_count.h"
#include "runtime/config_value.h"

#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace vexo {

namespace {

constexpr long kDefaultQueueSize = 256;
constexpr int kDebugCapacityFactor = 4;
constexpr const char* kLogQueueName = "Log";
constexpr const char* kLogThreadName = "lindra.logger";
// Rings beyond this are refused rather than asked of the allocator.
constexpr long long kMaxRingBytes = 1LL << 30;

// The running writer. The queue is shared so that a producer that already
// took it can finish its post while stopThread shuts it down.
struct Writer {
    std::shared_ptr<RunQueue> queue;
    std::unique_ptr<Thread> thread;
    uint32_t capacity = 0;
};

Writer& writer()
{
    static NoDestructor<Writer> state;
    return state.get();
}

std::atomic<bool> g_writerRunning{false};

std::shared_ptr<CircularBuffer>& ringSlot()
{
    static NoDestructor<std::shared_ptr<CircularBuffer>> slot;
    return slot.get();
}

// A key's value read under the configuration's own mutex.
// Channel "log" admits DEBUG through its output or its memory level.
bool logChannelAtDebug()
{
    LoggerPtr channel = Logger::GetLogger(PN::ROOT_LOGGER_NAME);
    return channel && channel->isLevelEnabled(Logger::DEBUG);
}

// A record refused by a queue that stopThread is shutting down: the drain
// may be over, so it is written here; failing that, shown on standard error.
// Like the drain, it writes without the output mutex: holding it here would
// also hold it while the last reference to the queue (and its mutex) goes.
void writeRefusedRecord(int priority, const char* record)
{
    try {
        writeMessage(priority, record);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "log record not written (%s): %s\n", e.what(), record);
    }
}

void postQueuedMessage(const std::shared_ptr<RunQueue>& queue, int priority, const char* record)
{
    try {
        queue->post(std::make_shared<QueuedMessage>(priority, record));
    } catch (const std::out_of_range& full) {
        // The newest queued record goes too; the warning takes its place.
        queue->dropLast();
        LoggerPtr channel = Logger::GetThreadPrivateLogger(PN::ROOT_LOGGER_NAME);
        VEXO_LOG(channel, Logger::ERROR,
                 "Warning: Vorantis logger dropping messages:(%s) Please insure syslog is running correctly or "
                 "increase the value of %s in tolvenor.conf.",
                 full.what(), PN::LOGGER_QUEUE_SIZE.c_str());
    } catch (const VEXOException&) {
        // The queue is shutting down.
        writeRefusedRecord(priority, record);
    }
}

}  // namespace

Mutex& outputMutex()
{
    static NoDestructor<Mutex> mutex;
    return mutex.get();
}

bool backgroundWriterRunning() noexcept
{
    return g_writerRunning.load(std::memory_order_acquire);
}

uint32_t logQueueCapacity()
{
    Lock lock(outputMutex());
    return writer().queue ? writer().capacity : 0;
}

QueuedMessage::QueuedMessage(int priority, const char* text) : m_priority(priority)
{
    std::snprintf(m_text, sizeof m_text, "%s", text ? text : "");
}

void QueuedMessage::run()
{
    // The queue holds the logging threads back while the writer waits.
    writeMessage(m_priority, m_text, SyslogWait::UntilTaken);
}

void queueLogRecord(int priority, const char* record, Lock& held)
{
    std::shared_ptr<RunQueue> queue = writer().queue;
    if (!queue) {
        writeMessage(priority, record);
        return;
    }
    // A waiting or throttled post must block only the posting thread.
    if (threadsExist())
        held.unLock();
    postQueuedMessage(queue, priority, record);
}

void startThread(const LoggerPtr& logger)
{
    Lock lock(outputMutex());
    Writer& state = writer();
    if (state.queue || state.thread)
        return;

    const std::string sizeText = detail::configValue(PN::LOGGER_QUEUE_SIZE);
    const long size = sizeText.empty() ? kDefaultQueueSize : std::strtol(sizeText.c_str(), nullptr, 10);
    if (size <= 0) {
        VEXO_LOG(logger, Logger::WARN, "LogQueue disabled.  Recommended for debugging only.");
        return;
    }
    VEXO_LOG(logger, Logger::DEBUG, "starting background log thread");
    const long capacity = logChannelAtDebug() ? size * kDebugCapacityFactor : size;

    auto queue = std::make_shared<RunQueue>(kLogQueueName, static_cast<uint32_t>(capacity));
    queue->setLogQueue(true);
    // Constructing the Thread switches the process into threaded mode.
    auto thread = std::make_unique<Thread>();
    thread->start(kLogThreadName, &logThreadMain, queue.get());
    state.capacity = static_cast<uint32_t>(capacity);
    state.queue = std::move(queue);
    state.thread = std::move(thread);
    g_writerRunning.store(true, std::memory_order_release);
}

void stopThread(const LoggerPtr& logger)
{
    std::shared_ptr<RunQueue> queue;
    std::unique_ptr<Thread> thread;
    {
        Lock lock(outputMutex());
        Writer& state = writer();
        if (!state.queue || !state.thread)
            return;
        // From here on records are written synchronously again.
        g_writerRunning.store(false, std::memory_order_release);
        queue = std::move(state.queue);
        thread = std::move(state.thread);
        state.capacity = 0;
    }
    // Joined outside the output mutex: the log thread may still log through
    // it (its queue-full warning) on the way out.
    queue->shutdown(thread.get());
    thread.reset();
    queue.reset();
    VEXO_LOG(logger, Logger::DEBUG, "stopped background log thread");
}

void* logThreadMain(void* arg)
{
    auto* queue = static_cast<RunQueue*>(arg);
    try {
        queue->run();
    } catch (const QueueInterrupted&) {
        // stopThread: the normal end.
    } catch (const std::exception& e) {
        sendSyslog(LOG_WARNING, (std::string("Unexpected runqueue exception ") + e.what()).c_str());
    }
    return nullptr;
}

// ---- the memory ring -------------------------------------------------------

CircularBuffer::CircularBuffer()
{
    std::memset(m_scratch, ' ', sizeof m_scratch);
}

int CircularBuffer::init(const LoggerPtr& logger)
{
    Lock lock(outputMutex());
    if (!isActivated()) {
        VEXO_LOG(logger, Logger::WARN, "CircularBuffer.init() -  not activated");
        return 0;
    }
    if (isInitialized()) {
        VEXO_LOG(logger, Logger::INFO, "CircularBuffer.init() - already initialized");
        return 1;
    }
    const std::string sizeText = detail::configValue(PN::LOGGER_MEMORY_BUFSIZE);
    const long long kilobytes = sizeText.empty() ? DEFAULT_KB : std::strtoll(sizeText.c_str(), nullptr, 10);
    if (kilobytes < 0 || kilobytes > kMaxRingBytes / 1024) {
        VEXO_LOG(logger, Logger::WARN, "CircularBuffer.init() - cannot use a ring of %lld KB, not enabled", kilobytes);
        return 0;
    }
    std::size_t bytes = static_cast<std::size_t>(kilobytes) * 1024;
    if (bytes < MIN_SIZE)
        bytes = MIN_SIZE;
    std::unique_ptr<char[]> ring(new (std::nothrow) char[bytes]());
    if (!ring) {
        VEXO_LOG(logger, Logger::WARN, "CircularBuffer.init() - cannot allocate %zu bytes, not enabled", bytes);
        return 0;
    }
    m_ring = std::move(ring);
    m_position = m_ring.get();
    m_size = bytes;
    m_initialized.store(true, std::memory_order_release);
    VEXO_LOG(logger, Logger::INFO, "CircularBuffer.init() - initialized and enabled");
    return 1;
}

void CircularBuffer::reconfigure(bool initialise, const std::string& levelName)
{
    LoggerPtr logger = Logger::GetThreadPrivateLogger(kLogThreadName);
    if (!isActivated()) {
        VEXO_LOG(logger, Logger::WARN, "Cannot reconfigure circular buffer, as its not activated");
        return;
    }
    int level = levelFromName(levelName);
    if (level < 0) {
        VEXO_LOG(logger, Logger::WARN, "Circular buffer log level cannot be NONE. Using 'INFO'.");
        level = Logger::INFO;
    }
    if (LoggerPtr root = Logger::GetLogger(""))
        root->setMemoryLevel(level);
    if (initialise)
        init(logger);
}

void CircularBuffer::write(const char* record)
{
    if (!isInitialized())
        return;
    Lock lock(outputMutex());
    // The prefix is cut at PREFIX_MAX (the program name's tail goes first);
    // prefix and record together stay within SCRATCH_SIZE - 2 characters.
    int prefix = logLinePrefix(m_scratch, PREFIX_MAX + 1, "_cbuf ");
    if (prefix > static_cast<int>(PREFIX_MAX))
        prefix = static_cast<int>(PREFIX_MAX);
    const int total = std::snprintf(m_scratch + prefix, SCRATCH_SIZE - 1 - prefix, "%s", record ? record : "");
    std::size_t n = static_cast<std::size_t>(prefix);
    if (total > 0)
        n += std::min(static_cast<std::size_t>(total), SCRATCH_SIZE - 2 - static_cast<std::size_t>(prefix));

    const std::size_t used = static_cast<std::size_t>(m_position - m_ring.get());
    if (m_size - used < n + END_MARK_LENGTH) {
        std::memset(m_position, ' ', m_size - used);
        m_position = m_ring.get();
    }
    std::memcpy(m_position, m_scratch, n);
    std::memcpy(m_position + n, END_MARK, END_MARK_LENGTH);
    // The mark's line feed stays as the record's end; the next record
    // overwrites the rest of the mark.
    m_position += n + 1;
    std::memset(m_scratch, ' ', sizeof m_scratch);
}

std::string CircularBuffer::contents()
{
    Lock lock(outputMutex());
    return m_ring ? std::string(m_ring.get(), m_size) : std::string();
}

std::size_t CircularBuffer::writeOffset()
{
    Lock lock(outputMutex());
    return m_ring ? static_cast<std::size_t>(m_position - m_ring.get()) : 0;
}

std::size_t CircularBuffer::size()
{
    Lock lock(outputMutex());
    return m_size;
}

std::shared_ptr<CircularBuffer> getCircularBuffer()
{
    Lock lock(outputMutex());
    return ringSlot();
}

void setMemoryLevel(bool initialise, const std::string& levelName)
{
    if (std::shared_ptr<CircularBuffer> ring = getCircularBuffer())
        ring->reconfigure(initialise, levelName);
}

void createCircularBuffer()
{
    Lock lock(outputMutex());
    if (!ringSlot())
        ringSlot() = std::make_shared<CircularBuffer>();
}

void releaseCircularBuffer()
{
    Lock lock(outputMutex());
    ringSlot().reset();
}

}  // namespace vexo
