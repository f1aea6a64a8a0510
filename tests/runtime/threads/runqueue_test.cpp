// Run queues: de-duplication, length limit and back-pressure, worker loop,
// shutdown and the random start delay.

#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "runtime/runqueue.h"
#include "runtime/thread.h"
#include "tests/runtime/queue_tasks.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <memory>
#include <stdexcept>

using vexo::QueueAblePtr;
using vexo::RunQueue;
using vexo::test::Journal;
using vexo::test::JournalTask;
using vexo::test::KeepingTask;
using vexo::test::RecordCapture;
using vexo::test::Runner;
using vexo::test::spinUntil;

using vexo::test::ScopedKey;

namespace {

// Threaded mode for the whole test: one Thread object alive.
class RunQueueTest : public ::testing::Test {
protected:
    Thread m_threadedMode;
    Journal m_journal;

    QueueAblePtr task(const std::string& label, const std::string& id = {}, bool deDupable = false)
    {
        return std::make_shared<JournalTask>(m_journal, label, id, deDupable);
    }
};

void* runWorker(void* arg)
{
    try {
        static_cast<RunQueue*>(arg)->run();
    } catch (const vexo::QueueInterrupted&) {
    }
    return nullptr;
}

TEST_F(RunQueueTest, DeDuplicationTable)
{
    struct Post {
        const char* label;
        const char* id;
        bool deDupable;
        bool keeps;
    };
    struct Row {
        const char* what;
        std::vector<Post> posts;
        bool logQueue;
        std::vector<std::string> ran;
        std::size_t removedRecords;
    };
    const std::vector<Row> rows = {
        {"not de-dupable", {{"a1", "a", false, false}, {"a2", "a", false, false}}, false, {"a1", "a2"}, 0},
        {"second replaces first",
         {{"x1", "x", true, false}, {"y", "y", false, false}, {"x2", "x", true, false}},
         false,
         {"y", "x2"},
         1},
        {"waiting task keeps its place",
         {{"k1", "k", false, true}, {"z", "z", false, false}, {"k2", "k", true, false}},
         false,
         {"k1", "z"},
         0},
        {"log queue stays quiet", {{"q1", "q", true, false}, {"q2", "q", true, false}}, true, {"q2"}, 0},
        {"different identities", {{"m", "m", true, false}, {"n", "n", true, false}}, false, {"m", "n"}, 0},
    };
    for (const Row& row : rows) {
        RecordCapture capture("util.runqueue");
        Journal journal;
        RunQueue queue("dedup", 0);
        queue.setLogQueue(row.logQueue);
        for (const Post& p : row.posts) {
            QueueAblePtr t = p.keeps ? std::make_shared<KeepingTask>(journal, p.label, p.id, p.deDupable)
                                     : std::make_shared<JournalTask>(journal, p.label, p.id, p.deDupable);
            queue.post(t);
        }
        queue.runQueue(-1);
        EXPECT_EQ(journal.events(), row.ran) << row.what;
        EXPECT_EQ(RecordCapture::count("removed duplicate request"), row.removedRecords) << row.what;
        if (row.removedRecords) {
            EXPECT_EQ(RecordCapture::matching("removed duplicate request"),
                      (std::vector<std::string>{"DEBUG util.runqueue removed duplicate request x"}));
        }
    }
}

TEST_F(RunQueueTest, UnlimitedQueueNeverThrottles)
{
    RunQueue queue("unlimited", 0);
    for (int i = 0; i < 200; ++i)
        queue.post(task("t"));
    EXPECT_FALSE(queue.isThrottling());
    EXPECT_EQ(queue.size(), 200u);
}

TEST_F(RunQueueTest, HalfFullSetsThrottlingAndSlowsTheProducer)
{
    RunQueue queue("ten", 10);
    for (int i = 0; i < 4; ++i)
        queue.post(task("t"));
    EXPECT_FALSE(queue.isThrottling());
    const auto before = std::chrono::steady_clock::now();
    queue.post(task("fifth"));
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_TRUE(queue.isThrottling());
    EXPECT_GE(took, std::chrono::milliseconds(10)); // a lower bound only
}

TEST_F(RunQueueTest, FullQueueProducerWaitsUntilTheWorkerIsDownToAThird)
{
    RunQueue queue("ten", 10);
    std::atomic<int> started{0};
    std::atomic<int> permits{0};
    auto gated = [&](const std::string& label) {
        return std::make_shared<JournalTask>(m_journal, label, "", false, 0, [&] {
            const int me = ++started;
            EXPECT_TRUE(spinUntil(
                "a permit for task " + std::to_string(me), [&] { return permits.load() >= me; },
                [&] { return std::to_string(permits.load()) + " permits"; }));
        });
    };
    for (int i = 0; i < 10; ++i)
        queue.post(gated("t" + std::to_string(i)));
    ASSERT_TRUE(queue.isThrottling());

    // What is left in the queue once the post is in: the worker starts a
    // task only after taking it, so the count of started tasks may lag.
    std::atomic<long> queuedWhenPosted{-1};
    Runner producer([&] {
        queue.post(gated("eleventh"));
        queuedWhenPosted = static_cast<long>(queue.size());
    });
    ASSERT_TRUE(spinUntil(
        "the producer to find the queue full", [&] { return queue.isFullSeen(); },
        [&] { return std::to_string(queue.size()) + " queued, producer " + (producer.done() ? "done" : "running"); }));
    Thread worker;
    worker.start("worker", &runWorker, &queue);
    // Let the worker through one task at a time until the producer is in.
    const ::testing::AssertionResult producerIn = spinUntil(
        "the producer's post to return while the worker runs one task at a time",
        [&] {
            if (permits.load() < started.load())
                ++permits;
            return producer.done();
        },
        [&] { return std::to_string(queue.size()) + " queued, " + m_journal.text(); });
    permits = 1000;
    EXPECT_TRUE(producerIn);
    EXPECT_TRUE(spinUntil(
        "all eleven tasks to run", [&] { return m_journal.size() == 11; }, [&] { return m_journal.text(); }));
    // Down to three queued: the worker cleared throttling as it took the
    // eighth task, leaving two and the eleventh.
    EXPECT_GE(queuedWhenPosted.load(), 0);
    EXPECT_LE(queuedWhenPosted.load(), 3);
    EXPECT_EQ(m_journal.events().back(), "eleventh");
    queue.shutdown(&worker);
}

TEST_F(RunQueueTest, WorkerPostsIntoItsOwnFullQueue)
{
    RunQueue queue("own", 2);
    std::atomic<bool> failed{false};
    auto fanOut = std::make_shared<JournalTask>(m_journal, "fan-out", "", false, 0, [&] {
        try {
            for (int i = 0; i < 5; ++i)
                queue.post(task("child" + std::to_string(i)));
        } catch (...) {
            failed = true;
        }
    });
    Thread worker;
    worker.start("worker", &runWorker, &queue);
    queue.post(fanOut);
    EXPECT_TRUE(spinUntil(
        "the fan-out task and its five children to run", [&] { return m_journal.size() == 6; },
        [&] { return m_journal.text(); }));
    EXPECT_FALSE(failed.load());
    queue.shutdown(&worker);
    EXPECT_EQ(m_journal.events(),
              (std::vector<std::string>{"fan-out", "child0", "child1", "child2", "child3", "child4"}));
}

TEST_F(RunQueueTest, RunQueueMinusOneDrainsAndReturns)
{
    RunQueue queue("drain", 0);
    queue.runQueue(-1); // empty: returns at once
    EXPECT_TRUE(m_journal.events().empty());
    queue.post(task("a"));
    queue.post(task("b"));
    queue.post(task("c"));
    queue.runQueue(-1);
    EXPECT_EQ(m_journal.events(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(queue.isEmpty());
}

TEST_F(RunQueueTest, TaskFailuresAreLoggedAndTheLoopGoesOn)
{
    RecordCapture capture("util.runqueue");
    RunQueue queue("failing", 0);
    queue.post(std::make_shared<JournalTask>(m_journal, "bad", "", false, 0,
                                             [] { throw vexo::IOException(__FILE__, __LINE__, "disk gone", 5); }));
    queue.post(task("next"));
    queue.runQueue(-1);
    EXPECT_EQ(m_journal.events(), (std::vector<std::string>{"bad", "next"}));
    EXPECT_EQ(RecordCapture::matching("unhandled exception"),
              (std::vector<std::string>{"DEBUG util.runqueue unhandled exception disk gone"}));

    queue.post(std::make_shared<JournalTask>(m_journal, "worse", "", false, 0, [] { throw std::runtime_error("boom"); }));
    queue.post(task("stays"));
    EXPECT_THROW(queue.runQueue(-1), std::runtime_error);
    EXPECT_EQ(queue.size(), 1u);
}

TEST_F(RunQueueTest, ShutdownRunsTheRestInTheCallerOldestFirst)
{
    RunQueue queue("shutdown", 0);
    std::atomic<bool> gate{false};
    std::atomic<bool> interrupted{false};
    std::atomic<pthread_t> workerId{};
    std::vector<pthread_t> ranOn;
    std::mutex ranOnMutex;
    auto where = [&](const std::string& label) {
        return std::make_shared<JournalTask>(m_journal, label, "", false, 0, [&] {
            std::lock_guard<std::mutex> guard(ranOnMutex);
            ranOn.push_back(::pthread_self());
        });
    };
    Runner worker(
        [&] {
            workerId = ::pthread_self();
            try {
                queue.run();
            } catch (const vexo::QueueInterrupted&) {
                interrupted = true;
            }
        },
        "worker");
    queue.post(std::make_shared<JournalTask>(m_journal, "gate", "", false, 0, [&] {
        EXPECT_TRUE(spinUntil("the test to open the gate", [&] { return gate.load(); }));
    }));
    EXPECT_TRUE(spinUntil(
        "the worker to start the gate task", [&] { return m_journal.size() == 1; }, [&] { return m_journal.text(); }));
    queue.post(where("r1"));
    queue.post(where("r2"));
    queue.post(where("r3"));

    std::atomic<pthread_t> callerId{};
    Runner caller([&] {
        callerId = ::pthread_self();
        queue.shutdown(&worker.thread());
    });
    EXPECT_TRUE(spinUntil(
        "shutdown to mark the queue and interrupt the worker",
        [&] { return queue.isShuttingDown() && queue.isInterrupted(); },
        [&] {
            return std::string("shutting down ") + (queue.isShuttingDown() ? "yes" : "no") + ", interrupted " +
                   (queue.isInterrupted() ? "yes" : "no");
        }));
    EXPECT_THROW(queue.post(task("late")), vexo::EndOfFileException);
    gate = true;
    EXPECT_TRUE(spinUntil(
        "shutdown to return", [&] { return caller.done(); },
        [&] { return std::to_string(queue.size()) + " queued, " + m_journal.text(); }));
    EXPECT_TRUE(interrupted.load());
    EXPECT_EQ(m_journal.events(), (std::vector<std::string>{"gate", "r1", "r2", "r3"}));
    ASSERT_EQ(ranOn.size(), 3u);
    for (pthread_t id : ranOn)
        EXPECT_TRUE(::pthread_equal(id, callerId.load()));
}

TEST_F(RunQueueTest, ShuttingDownQueueRefusesPosts)
{
    RunQueue queue("closed", 0);
    queue.shutdown(nullptr);
    try {
        queue.post(task("late"));
        FAIL() << "posted to a closed queue";
    } catch (const vexo::EndOfFileException& e) {
        EXPECT_STREQ(e.what(), "Queue is shutting down");
        EXPECT_EQ(e.rc(), -1);
    }
}

TEST_F(RunQueueTest, DropLastRemovesTheNewestTask)
{
    RunQueue queue("drop", 0);
    queue.dropLast(); // empty: nothing
    queue.post(task("old"));
    queue.post(task("new"));
    queue.dropLast();
    queue.runQueue(-1);
    EXPECT_EQ(m_journal.events(), (std::vector<std::string>{"old"}));
}

class DelayedTask : public vexo::RandomDelayQueueAble {
public:
    void run() override {}
    std::string getID() override { return "delayed-1"; }
};

TEST_F(RunQueueTest, RandomDelayTaskOnARunQueueIsNotedAndNotDelayed)
{
    ScopedKey key("queueable.random.delay.interval", "10", "0");
    RecordCapture capture("util.runqueue");
    RunQueue queue("plain", 0);
    auto delayed = std::make_shared<DelayedTask>();
    const time_t due = delayed->getTimeout();
    queue.post(delayed);
    EXPECT_EQ(RecordCapture::matching("RandomDelayQueueAble"),
              (std::vector<std::string>{"DEBUG util.runqueue This RandomDelayQueueAble task (ID: delayed-1) should post to "
                                        "TimeQueue, not RunQueue"}));
    EXPECT_EQ(delayed->getTimeout(), due);
    EXPECT_LE(std::abs(due - ::time(nullptr)), 1);
}

TEST(RandomDelay, OneDelayPerIntervalFromTheProcessGenerator)
{
    {
        ScopedKey off("queueable.random.delay.interval", "0", "0");
        EXPECT_EQ(DelayedTask().getRandomDelay(), 0);
    }
    ::srandom(42);
    const long first = ::random() % 601;
    const long second = ::random() % 1201;
    ::srandom(42);
    ScopedKey ten("queueable.random.delay.interval", "10", "0");
    DelayedTask a, b;
    EXPECT_EQ(a.getRandomDelay(), first);
    EXPECT_EQ(b.getRandomDelay(), first);
    EXPECT_LE(first, 600);
    vexo::Props().put("queueable.random.delay.interval", "20");
    EXPECT_EQ(a.getRandomDelay(), second);
    EXPECT_EQ(b.getRandomDelay(), second);
    EXPECT_LE(second, 1200);
    vexo::Props().put("queueable.random.delay.interval", "0");
    EXPECT_EQ(a.getRandomDelay(), 0);
}

} // namespace
