// Shared set-up of the network check tests: fresh run settings with the
// results kept but not printed, an empty DNS server table, and the log
// stream captured.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hostprobe/check_options.h"
#include "hostprobe/dns_server_checks.h"
#include "hostprobe/test_result.h"

namespace vexo::test {

// Sends a stream into a string for its lifetime.
class StreamCapture {
public:
    explicit StreamCapture(std::ostream& stream) : m_stream(stream), m_saved(stream.rdbuf(m_text.rdbuf())) {}
    ~StreamCapture() { m_stream.rdbuf(m_saved); }
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    std::string text() const { return m_text.str(); }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(m_text.str());
        for (std::string line; std::getline(in, line);) {
            out.push_back(line);
        }
        return out;
    }

private:
    std::ostringstream m_text;
    std::ostream& m_stream;
    std::streambuf* m_saved;
};

// The log stream (std::clog) into a string.
class LogCapture : public StreamCapture {
public:
    LogCapture() : StreamCapture(std::clog) {}
};

class NetCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_previous = settings;
        m_options = std::make_unique<CheckOptions>();
        m_options->deferOutput = true;
        m_options->domain = "example.test";
        settings = m_options.get();
        keptResults.clear();
        dnsServerTable.clear();
        indentLevel = 0;
    }
    void TearDown() override {
        dnsServerTable.clear();
        keptResults.clear();
        settings = m_previous;
    }

    // The kept result with this identifier (the last one), or null.
    const vexo::Test* result(const std::string& id) const {
        for (auto it = keptResults.rbegin(); it != keptResults.rend(); ++it) {
            if (it->id == id) {
                return &*it;
            }
        }
        return nullptr;
    }

    CheckOptions& options() { return *m_options; }

private:
    std::unique_ptr<CheckOptions> m_options;
    CheckOptions* m_previous = nullptr;
};

}  // namespace vexo::test
