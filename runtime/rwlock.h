// ReaderWriterLock: many readers or one writer. Re-entrant for readers and
// for the writer, the writer may also read, a reader may become the writer
// (upgrade), and waiting writers and upgraders go before new readers.
// ReaderLock is its scope guard.
#pragma once

#include "runtime/mutex.h"

#include <pthread.h>

#include <list>

class ReaderWriterLock {
public:
    ReaderWriterLock();
    virtual ~ReaderWriterLock();
    ReaderWriterLock(const ReaderWriterLock&) = delete;
    ReaderWriterLock& operator=(const ReaderWriterLock&) = delete;

    // These four expect the internal mutex to be held.
    // The calling thread has at least one read hold.
    virtual bool isReader();
    // The calling thread is the writer.
    virtual bool isWriter();
    // Drops the calling thread's first read hold (none: nothing happens).
    virtual void removeReader();
    // Adds a read hold of the calling thread.
    virtual void addReader();

    void readLock();
    void readUnlock();
    // The writer nests; a reader becomes the writer and keeps its read holds.
    void writeLock();
    // Releases one write hold; the last one wakes every waiter. It does not
    // check which thread calls it.
    void writeUnlock();
    // Turns one read hold of the calling thread into a write hold.
    void upgrade();
    // The upgrade for a caller that holds the internal mutex through guard.
    void upgradeLocked(vexo::Lock& guard);

    // Probes of the lock's state, each read under the internal mutex.
    int readerCount() { return probe(&ReaderWriterLock::m_readers); }
    int writerFlag() { return probe(&ReaderWriterLock::m_writer); }
    int waitingWriters() { return probe(&ReaderWriterLock::m_waitingWriters); }
    int waitingUpgraders() { return probe(&ReaderWriterLock::m_waitingUpgraders); }
    // Readers blocked in readLock at this moment.
    int waitingReaders() { return probe(&ReaderWriterLock::m_waitingReaders); }
    int writeRecursion() { return probe(&ReaderWriterLock::m_writeCount); }
    int readHoldsOfCaller();

private:
    int probe(const int ReaderWriterLock::*field);
    void waitForChange();

    vexo::Mutex m_mutex;
    int m_writer = 0;
    int m_readers = 0;
    int m_waitingWriters = 0;
    int m_waitingUpgraders = 0;
    int m_writeCount = 0;
    std::list<pthread_t> m_readerList;
    pthread_t m_writerThread{};
    int m_waitingReaders = 0;
};

class ReaderLock {
public:
    // Takes a read hold at once.
    explicit ReaderLock(ReaderWriterLock& lock);
    // Releases the write hold after an upgrade, else the read hold.
    virtual ~ReaderLock() noexcept(false);
    ReaderLock(const ReaderLock&) = delete;
    ReaderLock& operator=(const ReaderLock&) = delete;

    void upgrade();

private:
    ReaderWriterLock& m_lock;
    bool m_write = false;
};
