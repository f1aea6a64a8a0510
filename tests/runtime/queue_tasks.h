// Tasks and helpers shared by the run-queue and time-queue tests.
#pragma once

#include "runtime/runqueue.h"
#include "runtime/thread.h"
#include "tests/runtime/wait_until.h"

#include <pthread.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vexo::test {

// Events in the order they happened, from any thread.
class Journal {
public:
    void add(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_events.push_back(event);
    }
    std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_events;
    }
    std::size_t size()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_events.size();
    }
    // The events so far, for failure messages.
    std::string text()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::string out = std::to_string(m_events.size()) + " events:";
        for (const std::string& e : m_events)
            out += " " + e;
        return out;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// A task that writes its label into a journal and then runs an optional
// body. Its identity, de-dup switch and due time are set by the test.
class JournalTask : public QueueAble {
public:
    JournalTask(Journal& journal, std::string label, std::string id = {}, bool deDupable = false, time_t due = 0,
                std::function<void()> body = {})
        : m_journal(journal), m_label(std::move(label)), m_id(std::move(id)), m_deDupable(deDupable), m_due(due),
          m_body(std::move(body))
    {
    }
    void run() override
    {
        m_journal.add(m_label);
        if (m_body)
            m_body();
    }
    bool isDeDupable() override { return m_deDupable; }
    std::string getID() override { return m_id; }
    time_t getTimeout() override { return m_due; }

private:
    Journal& m_journal;
    std::string m_label;
    std::string m_id;
    bool m_deDupable;
    time_t m_due;
    std::function<void()> m_body;
};

// A waiting task that keeps its place against any newcomer.
class KeepingTask : public JournalTask {
public:
    using JournalTask::JournalTask;
    bool keepQueuedItem(int64_t) override { return true; }
};

// Runs a body on its own Thread; joined by the destructor.
class Runner {
public:
    explicit Runner(std::function<void()> body, const char* name = "runner") : m_body(std::move(body))
    {
        m_thread.start(name, &Runner::main, this);
    }
    ~Runner() { m_thread.join(); }
    bool done() const { return m_done.load(); }
    Thread& thread() { return m_thread; }

private:
    static void* main(void* self)
    {
        auto* runner = static_cast<Runner*>(self);
        runner->m_body();
        runner->m_done = true;
        return nullptr;
    }
    std::function<void()> m_body;
    std::atomic<bool> m_done{false};
    Thread m_thread;
};

}  // namespace vexo::test
