#include "runtime/rwlock.h"

#include <algorithm>

using vexo::Lock;

ReaderWriterLock::ReaderWriterLock() = default;

ReaderWriterLock::~ReaderWriterLock() = default;

bool ReaderWriterLock::isReader()
{
    const pthread_t self = ::pthread_self();
    return std::any_of(m_readerList.begin(), m_readerList.end(),
                       [self](pthread_t reader) { return ::pthread_equal(reader, self) != 0; });
}

bool ReaderWriterLock::isWriter()
{
    return m_writer == 1 && ::pthread_equal(m_writerThread, ::pthread_self()) != 0;
}

void ReaderWriterLock::removeReader()
{
    const pthread_t self = ::pthread_self();
    const auto found = std::find_if(m_readerList.begin(), m_readerList.end(),
                                    [self](pthread_t reader) { return ::pthread_equal(reader, self) != 0; });
    if (found == m_readerList.end())
        return;
    m_readerList.erase(found);
    --m_readers;
}

void ReaderWriterLock::addReader()
{
    ++m_readers;
    m_readerList.push_back(::pthread_self());
}

void ReaderWriterLock::waitForChange()
{
    m_mutex.wait();
}

void ReaderWriterLock::readLock()
{
    Lock guard(m_mutex);
    // Holders of a read or write hold never wait for another read hold.
    if (!isWriter() && !isReader()) {
        ++m_waitingReaders;
        while (m_writer == 1)
            waitForChange();
        // Writer preference: let waiting writers and upgraders go first.
        while (m_waitingWriters > 0 || m_waitingUpgraders > 0) {
            do
                waitForChange();
            while (m_writer == 1);
        }
        --m_waitingReaders;
    }
    addReader();
}

void ReaderWriterLock::readUnlock()
{
    Lock guard(m_mutex);
    removeReader();
    if (m_waitingWriters > 0 || m_waitingUpgraders > 0)
        m_mutex.broadcast();
}

void ReaderWriterLock::writeLock()
{
    Lock guard(m_mutex);
    if (isWriter()) {
        ++m_writeCount;
        return;
    }
    if (isReader()) {
        upgradeLocked(guard);
        addReader();
        return;
    }
    ++m_waitingWriters;
    while (m_writer == 1 || m_readers > 0 || m_waitingUpgraders > 0)
        waitForChange();
    m_writer = 1;
    m_writerThread = ::pthread_self();
    --m_waitingWriters;
    ++m_writeCount;
}

void ReaderWriterLock::writeUnlock()
{
    Lock guard(m_mutex);
    // An unbalanced release would drive the count negative and break the
    // "flag set exactly while the count is positive" rule.
    if (m_writeCount <= 0)
        return;
    if (m_writeCount-- == 1) {
        m_writer = 0;
        m_writerThread = pthread_t{};
        m_mutex.broadcast();
    }
}

void ReaderWriterLock::upgrade()
{
    Lock guard(m_mutex);
    upgradeLocked(guard);
}

void ReaderWriterLock::upgradeLocked(Lock& guard)
{
    (void)guard; // held by the caller; the waits below release it
    removeReader();
    if (isWriter()) {
        ++m_writeCount;
        return;
    }
    ++m_waitingUpgraders;
    // Give up every own read hold, so that two upgraders never wait for
    // each other.
    int given = 0;
    while (isReader()) {
        removeReader();
        ++given;
    }
    while (m_writer == 1)
        waitForChange();
    while (m_readers >= 1) {
        do
            waitForChange();
        while (m_writer == 1);
    }
    m_writer = 1;
    m_writerThread = ::pthread_self();
    --m_waitingUpgraders;
    ++m_writeCount;
    for (int i = 0; i < given; ++i)
        addReader();
}

int ReaderWriterLock::probe(const int ReaderWriterLock::*field)
{
    Lock guard(m_mutex);
    return this->*field;
}

int ReaderWriterLock::readHoldsOfCaller()
{
    Lock guard(m_mutex);
    const pthread_t self = ::pthread_self();
    return static_cast<int>(std::count_if(m_readerList.begin(), m_readerList.end(),
                                          [self](pthread_t reader) { return ::pthread_equal(reader, self) != 0; }));
}

ReaderLock::ReaderLock(ReaderWriterLock& lock) : m_lock(lock)
{
    m_lock.readLock();
}

ReaderLock::~ReaderLock() noexcept(false)
{
    if (m_write)
        m_lock.writeUnlock();
    else
        m_lock.readUnlock();
}

void ReaderLock::upgrade()
{
    m_lock.upgrade();
    m_write = true;
}
