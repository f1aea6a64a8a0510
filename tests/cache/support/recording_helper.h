// A cache helper that records what the cache asks of it and
// answers checkIndexed as told. Safe to use from several threads.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "adobject/adobject.h"
#include "cache/cache_helper.h"

namespace vexo::test {

class RecordingHelper : public CacheHelperInterface {
public:
    void index(ADObject& object) override
    {
        record("index " + object.getGuid().toHex());
        std::chrono::microseconds pause;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            pause = m_indexPause;
        }
        if (pause.count() > 0)
            std::this_thread::sleep_for(pause);
    }
    void clearIndexes(ADObject& object) override { record("clearIndexes " + object.getGuid().toHex()); }
    void clearAllIndexes() override { record("clearAllIndexes"); }
    bool checkIndexed(ADObject& object) override
    {
        checkNullObject(object);
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_indexed;
    }

    // index() takes this long (the cache holds its index lock meanwhile).
    void pauseInIndex(std::chrono::microseconds pause)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_indexPause = pause;
    }
    void answerIndexed(bool indexed)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_indexed = indexed;
    }
    // The calls so far, and forgets them.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<std::string> out;
        out.swap(m_calls);
        return out;
    }

private:
    void record(const std::string& call)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_calls.push_back(call);
    }

    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    bool m_indexed = false;
    std::chrono::microseconds m_indexPause{0};
};

}  // namespace vexo::test
