#include "util/log_writer.h"

#include "util/log_destination.h"
#include "util/mutex.h"
#include "util/no_destructor.h"

#include <atomic>

namespace vexo {

namespace {

// Set by the background writer while it runs; nothing starts it yet.
std::atomic<bool> g_writerRunning{false};

std::shared_ptr<CircularBuffer>& ringSlot()
{
    static NoDestructor<std::shared_ptr<CircularBuffer>> slot;
    return slot.get();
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

void queueLogRecord(int priority, const char* record)
{
    // No log queue exists while the writer is not running.
    writeMessage(priority, record);
}

void CircularBuffer::write(const char* record)
{
    (void)record;
    if (!m_initialized)
        return;
}

std::shared_ptr<CircularBuffer> getCircularBuffer()
{
    Lock lock(outputMutex());
    return ringSlot();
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
