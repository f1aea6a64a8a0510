// The logger's output side: the output mutex that serialises synchronous
// writes, the background writer and the memory ring.
//
// The background writer (startThread) moves the writing of records to one
// thread, "lindra.logger", that drains the private run queue "Log". The
// memory ring (CircularBuffer) keeps the most recent records in a fixed
// block of memory. hostprobe and logbeacon start neither: every record is
// written synchronously by the logging thread and the ring stays inactive.
#pragma once

#include "runtime/log.h"
#include "runtime/runqueue.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace vexo {

class Mutex;

// Guards synchronous writing, the ring and the writer's state. Lock order:
// the registry mutex, then this one, then a queue's mutex, then the log
// file's mutex. Never destroyed.
Mutex& outputMutex();

// True while the background writer drains the log queue.
bool backgroundWriterRunning() noexcept;

// Hands a finished record to the background writer; while none runs, writes
// it at once. Entered with the output mutex held through held, which is
// released before a post once threads exist.
void queueLogRecord(int priority, const char* record, Lock& held);

// Starts the background writer: the queue "Log" (capacity from
// "logger.queue.size", 256 by default, four times that when channel "log"
// admits DEBUG; 0 or less keeps writing synchronous) and its thread.
// Messages go to logger. Nothing in hostprobe or logbeacon calls it.
void startThread(const LoggerPtr& logger);
// Stops the writer; every record still queued is written before it returns.
void stopThread(const LoggerPtr& logger);
// The log thread's routine (arg: the RunQueue to drain).
void* logThreadMain(void* arg);
// The capacity of the running writer's queue; 0 when none runs.
uint32_t logQueueCapacity();

// One queued record: its priority (facility | level) and a copy of its text.
class QueuedMessage : public QueueAble {
public:
    static constexpr std::size_t TEXT_SIZE = 1024;

    QueuedMessage(int priority, const char* text);
    void run() override;

    int priority() const noexcept { return m_priority; }
    const char* text() const noexcept { return m_text; }

private:
    int m_priority;
    char m_text[TEXT_SIZE];
};

// The most recent records kept in memory, each as "_cbuf " + the log-file
// line prefix + the record + "\n", the newest followed by the mark
// "\n_cbuf_END__\n". It must be activated before it can be initialised;
// until then writes are dropped.
class CircularBuffer {
public:
    static constexpr std::size_t SCRATCH_SIZE = 1025;
    static constexpr std::size_t PREFIX_MAX = 256;
    static constexpr std::size_t MIN_SIZE = 10240;
    static constexpr long DEFAULT_KB = 128;
    static constexpr const char* END_MARK = "\n_cbuf_END__\n";
    static constexpr std::size_t END_MARK_LENGTH = 13;

    CircularBuffer();
    CircularBuffer(const CircularBuffer&) = delete;
    CircularBuffer& operator=(const CircularBuffer&) = delete;

    bool isActivated() const noexcept { return m_activated.load(std::memory_order_acquire); }
    bool isInitialized() const noexcept { return m_initialized.load(std::memory_order_acquire); }
    void setActivated(bool activated) noexcept { m_activated.store(activated, std::memory_order_release); }

    // Allocates the ring ("logger.memory.bufsize" KB, 128 KB by default,
    // at least 10240 bytes) and enables it. 1 when activated (initialised
    // now or before), 0 when not activated or the size is unusable.
    int init(const LoggerPtr& logger);
    // Sets the root memory level from a level name (INFO for a bad one);
    // with initialise, then init.
    void reconfigure(bool initialise, const std::string& levelName);

    // Appends one record when the ring is initialised. No allocation.
    void write(const char* record);

    // A copy of the ring and the write position's offset (tests, dumps).
    std::string contents();
    std::size_t writeOffset();
    std::size_t size();

private:
    std::unique_ptr<char[]> m_ring;
    char* m_position = nullptr;
    std::size_t m_size = 0;
    char m_scratch[SCRATCH_SIZE];
    std::atomic<bool> m_initialized{false};
    std::atomic<bool> m_activated{false};
};

// The process's ring, created together with the logger registry; empty after
// Logger::shutdown.
std::shared_ptr<CircularBuffer> getCircularBuffer();

// reconfigure on the process's ring.
void setMemoryLevel(bool initialise, const std::string& levelName);

// For the logger registry: creates the ring at the first lookup, releases it
// at shutdown.
void createCircularBuffer();
void releaseCircularBuffer();

}  // namespace vexo
