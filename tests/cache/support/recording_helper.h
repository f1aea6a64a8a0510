// A cached-object helper that records what the cache asks of it and
// answers checkIndexed as told. Safe to use from several threads.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "objecthelper/objecthelper.h"

namespace vexo::test {

class RecordingHelper : public CachedObjectHelper {
public:
    void index(ADObject& object) override { record("index " + object.getGuid().toHex()); }
    void clearIndexes(ADObject& object) override { record("clearIndexes " + object.getGuid().toHex()); }
    void clearAllIndexes() override { record("clearAllIndexes"); }
    bool checkIndexed(ADObject& object) override
    {
        checkNullObject(object);
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_indexed;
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
};

}  // namespace vexo::test
