// The logger's output side: the output mutex that serialises synchronous
// writes, the state of the background writer, and the memory ring.
//
// This build writes every record synchronously on the logging thread: the
// background writer never runs and the ring is never activated. Both keep
// their state here so that the threads-and-queues work can start them
// without changing the logger's code paths.
#pragma once

#include <cstddef>
#include <memory>

namespace vexo {

class Mutex;

// Guards synchronous writing, the ring and the writer's state. Lock order:
// the registry mutex, then this one. Never destroyed.
Mutex& outputMutex();

// True while the background writer drains the log queue (never in this
// build).
bool backgroundWriterRunning() noexcept;

// Hands a finished record to the background writer; while none runs, writes
// it at once. Called with the output mutex held.
void queueLogRecord(int priority, const char* record);

// The most recent records kept in memory. It must be activated before it can
// be initialised; until then writes are dropped.
class CircularBuffer {
public:
    CircularBuffer() = default;
    CircularBuffer(const CircularBuffer&) = delete;
    CircularBuffer& operator=(const CircularBuffer&) = delete;

    bool isActivated() const noexcept { return m_activated; }
    bool isInitialized() const noexcept { return m_initialized; }

    // Appends one record when the ring is initialised.
    void write(const char* record);

private:
    bool m_initialized = false;
    bool m_activated = false;
};

// The process's ring, created together with the logger registry; empty after
// Logger::shutdown.
std::shared_ptr<CircularBuffer> getCircularBuffer();

// For the logger registry: creates the ring at the first lookup, releases it
// at shutdown.
void createCircularBuffer();
void releaseCircularBuffer();

}  // namespace vexo
