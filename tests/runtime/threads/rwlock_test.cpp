// Reader/writer lock, each case scripted with latches and the lock's own
// counters (no sleeps).

#include "runtime/rwlock.h"
#include "runtime/thread.h"
#include "tests/runtime/queue_tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using vexo::test::Journal;
using vexo::test::Runner;
using vexo::test::spinUntil;

namespace {

// The lock's counters, for failure messages.
std::string counters(ReaderWriterLock& lock)
{
    return "readers " + std::to_string(lock.readerCount()) + ", writer " + std::to_string(lock.writerFlag()) +
           ", waiting readers " + std::to_string(lock.waitingReaders()) + ", waiting writers " +
           std::to_string(lock.waitingWriters()) + ", waiting upgraders " + std::to_string(lock.waitingUpgraders());
}

TEST(ReaderWriterLock, ReadHoldsCountUpAndDown)
{
    ReaderWriterLock lock;
    std::vector<int> counts;
    lock.readLock();
    counts.push_back(lock.readerCount());
    lock.readLock();
    counts.push_back(lock.readerCount());
    EXPECT_EQ(lock.readHoldsOfCaller(), 2);
    lock.readUnlock();
    counts.push_back(lock.readerCount());
    EXPECT_EQ(lock.readHoldsOfCaller(), 1);
    lock.readUnlock();
    counts.push_back(lock.readerCount());
    EXPECT_EQ(counts, (std::vector<int>{1, 2, 1, 0}));
    EXPECT_EQ(lock.readHoldsOfCaller(), 0);
}

TEST(ReaderWriterLock, WaitingWriterHoldsBackNewReadersOnly)
{
    ReaderWriterLock lock;
    Journal journal;
    std::atomic<bool> writerMayLeave{false};
    lock.readLock();
    Runner writer([&] {
        lock.writeLock();
        journal.add("writer in");
        EXPECT_TRUE(spinUntil("the test to let the writer leave", [&] { return writerMayLeave.load(); }));
        journal.add("writer out");
        lock.writeUnlock();
    });
    EXPECT_TRUE(spinUntil(
        "the writer to wait", [&] { return lock.waitingWriters() == 1; },
        [&] { return counters(lock); }));
    Runner reader([&] {
        lock.readLock();
        journal.add("reader in");
        lock.readUnlock();
    });
    EXPECT_TRUE(spinUntil(
        "the reader to wait", [&] { return lock.waitingReaders() == 1; },
        [&] { return counters(lock); }));

    lock.readLock(); // a holder takes a second read hold at once
    EXPECT_EQ(lock.readHoldsOfCaller(), 2);
    EXPECT_TRUE(journal.events().empty());
    lock.readUnlock();
    lock.readUnlock();

    EXPECT_TRUE(spinUntil(
        "the writer to get the lock", [&] { return lock.writerFlag() == 1; },
        [&] { return counters(lock); }));
    EXPECT_EQ(lock.waitingReaders(), 1);
    writerMayLeave = true;
    EXPECT_TRUE(spinUntil(
        "the reader and the writer to finish", [&] { return reader.done() && writer.done(); },
        [&] { return counters(lock) + ", " + journal.text(); }));
    EXPECT_EQ(journal.events(), (std::vector<std::string>{"writer in", "writer out", "reader in"}));
    EXPECT_EQ(lock.readerCount(), 0);
    EXPECT_EQ(lock.writerFlag(), 0);
}

TEST(ReaderWriterLock, WriterReadsAtOnceAndKeepsTheReadHold)
{
    ReaderWriterLock lock;
    lock.writeLock();
    lock.readLock();
    EXPECT_EQ(lock.readerCount(), 1);
    lock.writeUnlock();
    EXPECT_EQ(lock.writerFlag(), 0);
    EXPECT_EQ(lock.readHoldsOfCaller(), 1);
    lock.readUnlock();
    EXPECT_EQ(lock.readerCount(), 0);
}

TEST(ReaderWriterLock, UpgradeWaitsForOtherReaders)
{
    ReaderWriterLock lock;
    std::atomic<int> holdsAfter{-1};
    std::atomic<int> writerAfter{-1};
    lock.readLock(); // the other reader
    Runner upgrader([&] {
        lock.readLock();
        lock.readLock();
        lock.upgrade();
        writerAfter = lock.writerFlag();
        holdsAfter = lock.readHoldsOfCaller();
        lock.writeUnlock();
        lock.readUnlock();
    });
    EXPECT_TRUE(spinUntil(
        "the upgrader to wait", [&] { return lock.waitingUpgraders() == 1; },
        [&] { return counters(lock); }));
    EXPECT_EQ(lock.readerCount(), 1); // the upgrader gave up both its holds
    EXPECT_EQ(writerAfter.load(), -1);
    lock.readUnlock();
    EXPECT_TRUE(spinUntil("the upgrader to finish", [&] { return upgrader.done(); }, [&] { return counters(lock); }));
    EXPECT_EQ(writerAfter.load(), 1);
    EXPECT_EQ(holdsAfter.load(), 1);
    EXPECT_EQ(lock.readerCount(), 0);
    EXPECT_EQ(lock.writerFlag(), 0);
}

TEST(ReaderWriterLock, ReaderLockReleasesTheWriteHoldAfterUpgrade)
{
    ReaderWriterLock lock;
    {
        ReaderLock guard(lock);
        EXPECT_EQ(lock.readerCount(), 1);
        guard.upgrade();
        EXPECT_EQ(lock.writerFlag(), 1);
        EXPECT_EQ(lock.readerCount(), 0);
    }
    EXPECT_EQ(lock.writerFlag(), 0);
    EXPECT_EQ(lock.writeRecursion(), 0);
    {
        ReaderLock guard(lock);
    }
    EXPECT_EQ(lock.readerCount(), 0);
}

TEST(ReaderWriterLock, ReadHolderBecomesWriterAndKeepsItsHold)
{
    ReaderWriterLock lock;
    lock.readLock();
    lock.writeLock();
    EXPECT_EQ(lock.writerFlag(), 1);
    EXPECT_EQ(lock.writeRecursion(), 1);
    EXPECT_EQ(lock.readHoldsOfCaller(), 1);
    lock.writeUnlock();
    lock.readUnlock();
    EXPECT_EQ(lock.readerCount(), 0);
}

TEST(ReaderWriterLock, NestedWriteHoldsWakeReadersOnlyAtTheLast)
{
    ReaderWriterLock lock;
    lock.writeLock();
    lock.writeLock();
    EXPECT_EQ(lock.writeRecursion(), 2);
    Runner reader([&] {
        lock.readLock();
        lock.readUnlock();
    });
    EXPECT_TRUE(spinUntil(
        "the reader to wait", [&] { return lock.waitingReaders() == 1; },
        [&] { return counters(lock); }));
    lock.writeUnlock();
    EXPECT_EQ(lock.writerFlag(), 1);
    EXPECT_EQ(lock.waitingReaders(), 1);
    EXPECT_FALSE(reader.done());
    lock.writeUnlock();
    EXPECT_TRUE(spinUntil("the reader to finish", [&] { return reader.done(); }, [&] { return counters(lock); }));
    EXPECT_EQ(lock.writerFlag(), 0);
}

TEST(ReaderWriterLock, UnbalancedWriteUnlockChangesNothing)
{
    ReaderWriterLock lock;
    lock.writeUnlock();
    EXPECT_EQ(lock.writeRecursion(), 0);
    EXPECT_EQ(lock.writerFlag(), 0);
    lock.writeLock();
    EXPECT_EQ(lock.writeRecursion(), 1);
    lock.writeUnlock();
}

} // namespace
