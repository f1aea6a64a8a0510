// Collects the records one log channel writes while the capture lives, with
// the channel's output level lowered to DEBUG. Records are diverted from the
// process destination, so nothing reaches the machine's syslog. Safe to use
// while other threads log.
#pragma once

#include "runtime/log.h"
#include "runtime/log_destination.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace vexo::test {

class RecordCapture {
public:
    explicit RecordCapture(const std::string& channel, int level = Logger::DEBUG)
    {
        {
            std::lock_guard<std::mutex> guard(state().mutex);
            state().records.clear();
        }
        m_logger = Logger::GetLogger(channel);
        m_previousLevel = m_logger->ownOutputLevel();
        m_logger->setOutputLevel(level);
        m_previousWriter = setMessageWriter(&RecordCapture::write);
    }
    ~RecordCapture()
    {
        setMessageWriter(m_previousWriter);
        m_logger->setOutputLevel(m_previousLevel);
    }
    RecordCapture(const RecordCapture&) = delete;
    RecordCapture& operator=(const RecordCapture&) = delete;

    // Every record written so far (any channel), and forgets them.
    static std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(state().mutex);
        std::vector<std::string> out;
        out.swap(state().records);
        return out;
    }
    // Records so far that contain text.
    static std::vector<std::string> matching(const std::string& text)
    {
        std::lock_guard<std::mutex> guard(state().mutex);
        std::vector<std::string> out;
        std::copy_if(state().records.begin(), state().records.end(), std::back_inserter(out),
                     [&](const std::string& r) { return r.find(text) != std::string::npos; });
        return out;
    }
    static std::size_t count(const std::string& text) { return matching(text).size(); }

private:
    struct State {
        std::mutex mutex;
        std::vector<std::string> records;
    };
    static State& state()
    {
        static State s;
        return s;
    }
    static void write(int, const char* text)
    {
        std::string record(text);
        while (!record.empty() && record.back() == '\n')
            record.pop_back();
        std::lock_guard<std::mutex> guard(state().mutex);
        state().records.push_back(std::move(record));
    }

    LoggerPtr m_logger;
    int m_previousLevel;
    MessageWriter m_previousWriter;
};

}  // namespace vexo::test
