// Time queues, timed events and the queue registry.

#include "runtime/error_util.h"
#include "runtime/names_markers.h"
#include "runtime/thread.h"
#include "runtime/timequeue.h"
#include "tests/runtime/queue_tasks.h"
#include "tests/runtime/record_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using vexo::QueueAblePtr;
using vexo::TimeQueue;
using vexo::test::Journal;
using vexo::test::JournalTask;
using vexo::test::RecordCapture;
using vexo::test::Runner;
using vexo::test::spinUntil;

namespace {

// Each test gets a fresh fixture, so a journal never carries events over from another test. Queues
// built as locals take a distinct name and 0, while tests of the registry go through getTimeQueue
// and delRunQueue.
class TimeQueueTest : public ::testing::Test {
protected:
    Thread m_threadedMode;
    // Tasks write their label here when they run. As a fixture member it outlives the queues
    // declared inside a test body, and so also tasks still waiting when such a queue is destroyed.
    Journal m_journal;

    // Builds a task that does nothing but record its label. An empty id falls back to the label,
    // and the false makes the task not de-dupable, so tasks made here never replace one another.
    QueueAblePtr due(const std::string& label, time_t when, const std::string& id = {})
    {
        return std::make_shared<JournalTask>(m_journal, label, id.empty() ? label : id, false, when);
    }
};

TEST_F(TimeQueueTest, TasksRunByDueTimeAndInPostingOrderWhenEqual)
{
    TimeQueue queue("order", 0);
    const time_t now = ::time(nullptr);
    // All five are overdue and posted out of order, so the order seen must come from the due
    // times. The pairs at now - 30 and now - 20 show that the later post of an equal time runs
    // second.
    queue.post(due("three", now - 10));
    queue.post(due("one", now - 30));
    queue.post(due("two", now - 20));
    queue.post(due("two-b", now - 20));
    queue.post(due("one-b", now - 30));
    for (int i = 0; i < 5; ++i)
        queue.runQueue(0); // at most one task each
    EXPECT_EQ(m_journal.events(), (std::vector<std::string>{"one", "one-b", "two", "two-b", "three"}));
}

TEST_F(TimeQueueTest, RunQueueZeroLeavesAFutureTask)
{
    TimeQueue queue("future", 0);
    // Ten seconds leave a wide margin, so the task cannot fall due between the post and the
    // checks.
    queue.post(due("later", ::time(nullptr) + 10));
    queue.runQueue(0);
    EXPECT_TRUE(m_journal.events().empty());
    EXPECT_EQ(queue.size(), 1u);
}

TEST_F(TimeQueueTest, RunQueueServesUntilItsEndTime)
{
    TimeQueue queue("until", 0);
    const auto start = std::chrono::system_clock::now();
    const time_t startSeconds = ::time(nullptr);
    queue.post(due("soon", startSeconds + 1));
    // The task falls due inside the three seconds and runs once. The call then has to keep serving
    // until its end time instead of returning after the first task.
    queue.runQueue(3);
    EXPECT_EQ(m_journal.events(), (std::vector<std::string>{"soon"}));
    // The end time is whole seconds: at least two full seconds have passed.
    EXPECT_GE(::time(nullptr), startSeconds + 3);
    // Two and not three, because the start second may be nearly over: a call begun at 100.9 with
    // its end at 103 lasts only 2.1 seconds.
    EXPECT_GE(std::chrono::system_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(TimeQueueTest, TaskTagAndUnknownExceptions)
{
    RecordCapture capture("util.runqueue");
    TimeQueue queue("tags", 0);
    std::string tagSeen;
    // The tag belongs to the thread, which later tests share, so the previous value is kept and
    // put back at the end.
    const std::string before = vexo::Logger::setThreadLogTag("outer");
    // An int is no std::exception, so it reaches the handler for unknown exceptions. The due time
    // 0 lies in the past, which makes both tasks due at once.
    queue.post(std::make_shared<JournalTask>(m_journal, "thrower", "bad", false, 0, [] { throw 42; }));
    queue.post(std::make_shared<JournalTask>(m_journal, "tagged", "good", false, 0,
                                             [&] { tagSeen = vexo::Logger::threadLogTag(); }));
    // The first call has to swallow the exception and return normally, or the second task would
    // never run.
    queue.runQueue(0);
    queue.runQueue(0);
    EXPECT_EQ(m_journal.events(), (std::vector<std::string>{"thrower", "tagged"}));
    // While a task runs, the tag is the queue's name, a colon and the task's id: "tags" and "good"
    // here, not the label "tagged".
    EXPECT_EQ(tagSeen, "tags:good");
    // The tag set before is back after both tasks, including the one that threw.
    EXPECT_EQ(vexo::Logger::threadLogTag(), "outer");
    EXPECT_EQ(RecordCapture::matching("unknown exception"),
              (std::vector<std::string>{"DEBUG <tags:bad> util.runqueue Timequeue::runQueue: got unknown exception"}));
    vexo::Logger::setThreadLogTag(before.empty() ? nullptr : before.c_str());
}

TEST_F(TimeQueueTest, DeDupableEventsReplaceEachOther)
{
    RecordCapture capture("util.runqueue");
    TimeQueue queue("dedup", 0);
    const time_t now = ::time(nullptr);
    queue.post(std::make_shared<JournalTask>(m_journal, "first", "same", true, now - 1));
    queue.post(std::make_shared<JournalTask>(m_journal, "second", "same", true, now - 1));
    queue.post(std::make_shared<JournalTask>(m_journal, "plain1", "other", false, now - 1));
    queue.post(std::make_shared<JournalTask>(m_journal, "plain2", "other", false, now - 1));
    // Four posts leave three tasks: the second "same" pushes out the first, while the two "other"
    // tasks stay because their flag is false. Nothing is run here, so the journal stays unused.
    EXPECT_EQ(queue.size(), 3u);
    EXPECT_EQ(RecordCapture::matching("removed duplicate"),
              (std::vector<std::string>{"DEBUG util.runqueue removed duplicate request same"}));
}

// The argument must point at a live counter, as it is used without a null check. Posts that pass
// nullptr are ones expected to be refused.
void tick(void* arg)
{
    auto* count = static_cast<std::atomic<int>*>(arg);
    vexo::LoggerPtr logger = vexo::Logger::GetThreadPrivateLogger("util.runqueue.test");
    // Logging comes before the increment, so whoever sees a count of 2 knows that two records were
    // already issued.
    VEXO_LOG(logger, vexo::Logger::INFO, "tick %d", count->load());
    ++*count;
}

TEST_F(TimeQueueTest, PeriodicEventOnTheMainQueue)
{
    RecordCapture capture("util.runqueue.test", vexo::Logger::INFO);
    TimeQueue* queue = vexo::getTimeQueue(MAIN_RUN_QUEUE, true, 0);
    ASSERT_NE(queue, nullptr);
    std::atomic<int> ticks{0};
    std::atomic<bool> stop{false};
    // runQueue(1) returns regularly so that the loop can look at the flag again. A
    // QueueInterrupted from the queue also ends the loop, and catching it lets the worker's
    // function return normally.
    Runner worker(
        [&] {
            try {
                while (!stop)
                    queue->runQueue(1);
            } catch (const vexo::QueueInterrupted&) {
            }
        },
        "bg-main");
    // A single post must yield at least two ticks, so the event has to go back on the queue after
    // it has run.
    ASSERT_TRUE(vexo::postEvent("tick", 1, &tick, &ticks, false, true, MAIN_RUN_QUEUE));
    EXPECT_TRUE(spinUntil(
        "two ticks of the periodic event", [&] { return ticks.load() >= 2; },
        [&] { return std::to_string(ticks.load()) + " ticks"; }));
    // Removes and deletes the queue the worker is serving, which is why its thread is handed over.
    // The queue pointer must not be used after this.
    vexo::delRunQueue(MAIN_RUN_QUEUE, &worker.thread());
    const auto records = RecordCapture::matching("tick");
    ASSERT_GE(records.size(), 2u);
    // A match at position 0 means "starts with". The count at the end is left out because it
    // differs from record to record.
    for (const std::string& r : records)
        EXPECT_EQ(r.rfind("INFO  <bg-MAIN:tick> util.runqueue.test tick ", 0), 0u) << r;
    // Posting by name does not bring the removed queue back; it reports failure.
    EXPECT_FALSE(vexo::postEvent("tick", 1, &tick, &ticks, false, true, MAIN_RUN_QUEUE));
}

TEST_F(TimeQueueTest, ShutDownQueueTakesNoEventsAndPutsNoneBack)
{
    TimeQueue* queue = vexo::getTimeQueue("tq-closing", true, 0);
    ASSERT_NE(queue, nullptr);
    std::atomic<int> ticks{0};
    ASSERT_TRUE(vexo::postEvent("now", 0, &tick, &ticks, false, true, "tq-closing"));
    queue->shutdown(nullptr); // runs the one due event, does not re-post it
    EXPECT_EQ(ticks.load(), 1);
    EXPECT_TRUE(queue->isEmpty());
    // The queue is still registered at this point, so the refusal comes from its being shut down
    // and not from a failed lookup.
    EXPECT_FALSE(vexo::postEvent("again", 0, &tick, &ticks, false, false, "tq-closing"));
    vexo::delRunQueue("tq-closing", nullptr);
}

TEST_F(TimeQueueTest, RegistryLookups)
{
    RecordCapture capture("util.runqueue");
    // With false as second argument a lookup creates nothing and gives null for an unknown name.
    EXPECT_EQ(vexo::getRunQueue("reg-none", false, 0), nullptr);
    EXPECT_EQ(vexo::getTimeQueue("reg-none", false, 0), nullptr);
    EXPECT_FALSE(vexo::postEvent("x", 1, &tick, nullptr, false, false, "reg-none"));

    vexo::RunQueue* plain = vexo::getRunQueue("reg-plain", true, 5);
    ASSERT_NE(plain, nullptr);
    // Asking again with true returns the existing queue. The single "Created new" record checked
    // below confirms that no second one was made.
    EXPECT_EQ(vexo::getRunQueue("reg-plain", true, 5), plain);
    // A plain queue exists under this name but is no TimeQueue, so the lookup gives null and
    // postEvent has nowhere to put its event.
    EXPECT_EQ(vexo::getTimeQueue("reg-plain", false, 0), nullptr);
    EXPECT_FALSE(vexo::postEvent("x", 1, &tick, nullptr, false, false, "reg-plain"));
    EXPECT_EQ(RecordCapture::matching("Created new"),
              (std::vector<std::string>{"DEBUG util.runqueue Created new RunQueue reg-plain"}));

    TimeQueue* timed = vexo::getTimeQueue("reg-timed", true, 0);
    ASSERT_NE(timed, nullptr);
    // The reverse direction works: a TimeQueue is also found as a RunQueue, and it is the same
    // object.
    EXPECT_EQ(vexo::getRunQueue("reg-timed", false, 0), timed);
    EXPECT_EQ(RecordCapture::count("Created new TimeQueue reg-timed"), 1u);

    // Discards what was captured so far, so that the exact counts below cover only the deletions.
    RecordCapture::take();
    vexo::delRunQueue("reg-unknown", nullptr);
    const auto records = RecordCapture::take();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].rfind("DEBUG util.runqueue delRunQueue reg-unknown: start. gQueues Size=", 0), 0u);
    EXPECT_EQ(records[1], "DEBUG util.runqueue delRunQueue reg-unknown: Not found.");

    vexo::delRunQueue("reg-plain", nullptr);
    vexo::delRunQueue("reg-timed", nullptr);
    const auto removal = RecordCapture::take();
    // Both deletions together give eight records. The first is not compared, since its start line
    // carries the registry's size, which depends on the other queues present.
    ASSERT_EQ(removal.size(), 8u);
    EXPECT_EQ(removal[1], "DEBUG util.runqueue delRunQueue reg-plain: Removing from gQueues");
    EXPECT_EQ(removal[2], "DEBUG util.runqueue delRunQueue reg-plain: Shutting down");
    EXPECT_EQ(removal[3], "DEBUG util.runqueue delRunQueue reg-plain: Deleting");
    EXPECT_EQ(vexo::getRunQueue("reg-plain", false, 0), nullptr);
}

} // namespace
