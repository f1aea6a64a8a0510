// Collects the log records of the process while it lives (the destination is
// diverted with setMessageWriter and put back afterwards).
#pragma once

#include <string>
#include <vector>

#include "util/log_destination.h"

namespace vexo::test {

class RecordCapture {
public:
    RecordCapture() : m_previous(setMessageWriter(&RecordCapture::write)) { records().clear(); }
    ~RecordCapture() { setMessageWriter(m_previous); }
    RecordCapture(const RecordCapture&) = delete;
    RecordCapture& operator=(const RecordCapture&) = delete;

    static std::vector<std::string>& records()
    {
        static std::vector<std::string> all;
        return all;
    }
    // Records that contain `text`.
    static size_t count(const std::string& text)
    {
        size_t n = 0;
        for (const auto& r : records()) {
            n += r.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }

private:
    static void write(int, const char* text) { records().push_back(text); }
    MessageWriter m_previous;
};

}  // namespace vexo::test
