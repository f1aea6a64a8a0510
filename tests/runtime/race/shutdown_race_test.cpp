// A post racing a queue's shutdown: the task either runs (the shutdown's
// drain takes it) or the post fails as a post to a stopped queue does; a
// post never returns normally with its task left behind. The same holds for
// log records posted while the background writer stops.

#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/log_destination.h"
#include "runtime/log_writer.h"
#include "runtime/runqueue.h"
#include "runtime/thread.h"
#include "tests/runtime/queue_tasks.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

using vexo::Logger;
using vexo::RunQueue;
using vexo::test::Journal;
using vexo::test::JournalTask;
using vexo::test::RecordCapture;
using vexo::test::Runner;
using vexo::test::ScopedKey;
using vexo::test::spinUntil;

namespace {

constexpr int kIterations = 100;

// What one racing post ended with.
struct PostOutcome {
    std::atomic<bool> returned{false};
    std::atomic<bool> refused{false};
    std::string other;  // any other exception's text (written before done)
};

TEST(ShutdownRace, PostEitherRunsOrIsRefused)
{
    struct Row {
        const char* what;
        uint32_t capacity;
        int queuedBefore;      // tasks queued before the producer posts
        bool producerWaiting;  // shutdown starts once the producer waits for room
    };
    const Row rows[] = {
        {"producer waiting for room in a full queue", 10, 10, true},
        {"producer posting while shutdown starts", 0, 3, false},
    };
    Thread threadedMode;
    for (const Row& row : rows) {
        for (int i = 0; i < kIterations; ++i) {
            SCOPED_TRACE(std::string(row.what) + ", iteration " + std::to_string(i));
            Journal journal;
            RunQueue queue("race", row.capacity);
            for (int k = 0; k < row.queuedBefore; ++k)
                queue.post(std::make_shared<JournalTask>(journal, "t" + std::to_string(k)));
            if (row.producerWaiting) {
                ASSERT_TRUE(queue.isThrottling());
            }

            PostOutcome outcome;
            Runner producer([&] {
                try {
                    queue.post(std::make_shared<JournalTask>(journal, "late"));
                    outcome.returned = true;
                } catch (const vexo::EndOfFileException& e) {
                    outcome.refused = std::string(e.what()) == "Queue is shutting down" && e.rc() == -1;
                    if (!outcome.refused)
                        outcome.other = std::string("EndOfFileException ") + e.what();
                } catch (const std::exception& e) {
                    outcome.other = e.what();
                }
            });
            if (row.producerWaiting) {
                ASSERT_TRUE(spinUntil(
                    "the producer to find the queue full", [&] { return queue.isFullSeen(); },
                    [&] { return std::to_string(queue.size()) + " queued"; }));
            }
            // Shift the start of the shutdown against the producer (the same
            // shift for the same iteration in every run): milliseconds
            // against its waiting passes, a few yields against its post.
            if (row.producerWaiting)
                Thread::sleepFor(0, i % 4 * 3, 0, 0);
            for (int y = 0; y < i % 8; ++y)
                ::sched_yield();
            queue.shutdown(nullptr);
            ASSERT_TRUE(spinUntil(
                "the racing post to end", [&] { return producer.done(); },
                [&] { return std::to_string(queue.size()) + " queued, " + journal.text(); }));

            const std::vector<std::string> ran = journal.events();
            const bool lateRan = !ran.empty() && ran.back() == "late";
            EXPECT_EQ(outcome.other, "");
            EXPECT_TRUE((outcome.returned && lateRan) || (outcome.refused && !lateRan))
                << "post " << (outcome.returned ? "returned" : outcome.refused ? "was refused" : "failed otherwise")
                << ", " << journal.text() << ", " << queue.size() << " left in the stopped queue";
            EXPECT_EQ(ran.size(), static_cast<std::size_t>(row.queuedBefore) + (lateRan ? 1 : 0)) << journal.text();
            EXPECT_TRUE(queue.isEmpty());
            if (HasFailure())
                return;
        }
    }
}

// The process destination for the log-writer race: collects records, and
// holds the log thread at a gate until the test opens it, so that its queue
// fills and producers wait for room.
struct GatedSink {
    static inline std::mutex mutex;
    static inline std::vector<std::string> records;
    static inline std::atomic<bool> open{true};
    static inline std::atomic<bool> logThreadAtGate{false};

    static void write(int, const char* text)
    {
        Thread* self = Thread::current();
        if (self != nullptr && self->name() == "lindra.logger" && !open.load()) {
            logThreadAtGate = true;
            EXPECT_TRUE(spinUntil("the test to open the log thread's gate", [] { return open.load(); }));
        }
        std::lock_guard<std::mutex> guard(mutex);
        records.emplace_back(text);
    }
    static std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<std::string> out;
        out.swap(records);
        return out;
    }
};

struct RecordProducer {
    int id;
    std::atomic<int>* begun;     // records begun, by all producers
    std::atomic<int>* returned;  // records whose log call returned
};

constexpr int kRecordsEach = 40;

void* writeRecords(void* arg)
{
    auto* self = static_cast<RecordProducer*>(arg);
    vexo::LoggerPtr logger = Logger::GetThreadPrivateLogger("writer.race");
    for (int n = 0; n < kRecordsEach; ++n) {
        ++*self->begun;
        VEXO_LOG(logger, Logger::INFO, "producer %d record %d", self->id, n);
        ++*self->returned;
    }
    return nullptr;
}

TEST(ShutdownRace, LogWriterStopLosesNoRecord)
{
    ScopedKey size("logger.queue.size", "16");
    RecordCapture levels("writer.race", Logger::INFO);
    const vexo::MessageWriter previous = vexo::setMessageWriter(&GatedSink::write);
    vexo::LoggerPtr logger = Logger::GetLogger("writer.race");
    constexpr int kProducers = 4;
    for (int i = 0; i < kIterations && !HasFailure(); ++i) {
        SCOPED_TRACE("iteration " + std::to_string(i));
        GatedSink::take();
        GatedSink::open = false;
        GatedSink::logThreadAtGate = false;
        vexo::startThread(logger);
        ASSERT_TRUE(vexo::backgroundWriterRunning());
        const int capacity = static_cast<int>(vexo::logQueueCapacity());

        std::atomic<int> begun{0};
        std::atomic<int> returned{0};
        RecordProducer producers[kProducers];
        std::vector<std::unique_ptr<Thread>> threads;
        for (int p = 0; p < kProducers; ++p) {
            producers[p] = {p, &begun, &returned};
            threads.push_back(std::make_unique<Thread>());
            threads.back()->start("producer", &writeRecords, &producers[p]);
        }
        // One record at the gate, a full queue, and every producer inside a
        // post that waits for room. The log thread's own queue-full warning
        // takes a place in the queue when the producers fill it before that
        // thread's first pass: then one record fewer fills it.
        EXPECT_TRUE(spinUntil(
            "the log thread at its gate and every producer waiting for room",
            [&] {
                return GatedSink::logThreadAtGate.load() && returned.load() >= capacity &&
                       begun.load() - returned.load() == kProducers;
            },
            [&] {
                return std::to_string(returned.load()) + " records written or queued, " +
                       std::to_string(begun.load() - returned.load()) + " in flight, log thread " +
                       (GatedSink::logThreadAtGate.load() ? "at" : "not at") + " the gate";
            }));

        Runner stopper([&] { vexo::stopThread(logger); }, "stopper");
        EXPECT_TRUE(spinUntil("stopThread to take the queue", [] { return !vexo::backgroundWriterRunning(); }));
        // Let shutdown mark the queue before the log thread moves again.
        Thread::sleepFor(0, 2, 0, 0);
        GatedSink::open = true;
        EXPECT_TRUE(spinUntil("stopThread to return", [&] { return stopper.done(); }));
        for (auto& t : threads)
            t->join();

        std::set<std::pair<int, int>> written;
        for (const std::string& r : GatedSink::take()) {
            if (r.find("writer.race producer ") == std::string::npos)
                continue;
            int id = -1, n = -1;
            ASSERT_EQ(std::sscanf(r.c_str(), "INFO  writer.race producer %d record %d", &id, &n), 2) << r;
            EXPECT_TRUE(written.insert({id, n}).second) << "written twice: " << r;
        }
        std::string missing;
        for (int p = 0; p < kProducers; ++p)
            for (int n = 0; n < kRecordsEach; ++n)
                if (written.count({p, n}) == 0)
                    missing += " " + std::to_string(p) + "/" + std::to_string(n);
        EXPECT_EQ(missing, "") << "records (producer/number) never written of " << kProducers * kRecordsEach;
    }
    vexo::setMessageWriter(previous);
}

}  // namespace
