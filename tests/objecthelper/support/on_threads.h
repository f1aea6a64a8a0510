// Runs body(i) on count threads of the runtime (the process's locks are
// real only while such threads live), released together so that their
// first calls race.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/thread.h"

namespace vexo::test {

inline void* runThreadBody(void* arg)
{
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
}

template <typename Body>
void onThreads(int count, Body body, const char* name = "helper-test")
{
    std::atomic<bool> go{false};
    std::vector<std::function<void()>> jobs;
    for (int i = 0; i < count; ++i)
        jobs.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            body(i);
        });
    std::vector<std::unique_ptr<Thread>> threads;
    for (int i = 0; i < count; ++i) {
        threads.push_back(std::make_unique<Thread>());
        threads.back()->start(name, &runThreadBody, &jobs[static_cast<std::size_t>(i)]);
    }
    go = true;
    for (auto& thread : threads)
        thread->join();
}

}  // namespace vexo::test
