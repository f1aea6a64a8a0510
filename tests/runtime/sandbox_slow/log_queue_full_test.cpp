// A log queue that cannot drain: syslog blocks because nobody reads
// "/dev/log", the queue fills, and after the producer's wait the record is
// lost, the newest queued one is dropped and a warning takes its place.

#include "runtime/log.h"
#include "runtime/log_writer.h"
#include "runtime/properties.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using vexo::Logger;

namespace {

bool contains(const std::vector<std::string>& lines, const std::string& text)
{
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(LogQueueFull, DroppedRecordsAndTheWarning)
{
    vexo::test::Sandbox sandbox;
    sandbox.run([] {
        vexo::Props().put("logger.queue.size", "4");
        vexo::LoggerPtr logger = Logger::GetLogger("full.test");
        vexo::startThread(logger);
        ASSERT_TRUE(vexo::backgroundWriterRunning());
        EXPECT_EQ(vexo::logQueueCapacity(), 4u);

        // Log until one record's post waits out the whole back-pressure.
        int failed = -1;
        for (int n = 0; n < 2000 && failed < 0; ++n) {
            const auto before = std::chrono::steady_clock::now();
            VEXO_LOG(logger, Logger::INFO, "numbered record %d end", n);
            if (std::chrono::steady_clock::now() - before >= std::chrono::seconds(40))
                failed = n;
        }
        ASSERT_GE(failed, 1) << "the queue never filled";

        // Read everything the writer sends once the listener moves again.
        vexo::test::SyslogCapture& listener = vexo::test::Sandbox::syslog();
        std::vector<std::string> received;
        while (auto datagram = listener.next(std::chrono::milliseconds(2000)))
            received.push_back(*datagram);
        vexo::stopThread(logger);
        while (auto datagram = listener.next(std::chrono::milliseconds(500)))
            received.push_back(*datagram);

        EXPECT_TRUE(contains(received, "Warning: Vorantis logger dropping messages:(runqueue full 4) Please insure "
                                       "syslog is running correctly or increase the value of logger.queue.size in "
                                       "tolvenor.conf."));
        EXPECT_FALSE(contains(received, "numbered record " + std::to_string(failed) + " end"));
        EXPECT_FALSE(contains(received, "numbered record " + std::to_string(failed - 1) + " end"));
        EXPECT_TRUE(contains(received, "numbered record " + std::to_string(failed - 2) + " end"));
        EXPECT_TRUE(contains(received, "numbered record 0 end"));
    });
}

} // namespace
