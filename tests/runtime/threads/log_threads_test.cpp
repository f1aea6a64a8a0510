// The logger with real threads: per-thread registries, thread tags, and
// records written while another thread reconfigures the levels. Runs in a
// child so that the live-thread counter starts at 0.
#include "runtime/log.h"
#include "runtime/log_destination.h"
#include "runtime/properties.h"
#include "runtime/thread_count.h"

#include "tests/support/child.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vexo {
namespace {

std::atomic<int> g_fatalRecords{0};
std::mutex g_tagsMutex;
std::set<std::string>& seenTags()
{
    static std::set<std::string> tags;
    return tags;
}

void countRecord(int, const char* text)
{
    std::string record(text);
    if (record.compare(0, 6, "FATAL ") != 0)
        return;
    g_fatalRecords.fetch_add(1);
    std::size_t open = record.find('<');
    std::size_t close = record.find('>');
    if (open != std::string::npos && close != std::string::npos && close > open) {
        std::lock_guard<std::mutex> lock(g_tagsMutex);
        seenTags().insert(record.substr(open + 1, close - open - 1));
    }
}

TEST(LogThreads, LoggingWhileReconfiguring)
{
    test::runInChild([] {
        setMessageWriter(&countRecord);
        {
            Properties defaults;
            Logger::ReconfigureLevels(defaults);
        }
        setThreadCount(true);

        const int threads = 4;
        const int recordsPerThread = 2000;
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([t] {
                const std::string tag = "worker-" + std::to_string(t);
                Logger::setThreadLogTag(tag.c_str());
                EXPECT_EQ(tag, Logger::threadLogTag());
                for (int i = 0; i < recordsPerThread; ++i) {
                    LoggerPtr logger = getLogger("threads.w" + std::to_string(t) + ".c" + std::to_string(i % 7));
                    ASSERT_NE(nullptr, logger);
                    EXPECT_EQ(logger, getLogger("threads.w" + std::to_string(t) + ".c" + std::to_string(i % 7)));
                    // FATAL passes every threshold, even the root's FATAL
                    // while a reconfiguration is under way.
                    logger->log(Logger::FATAL, __FILE__, __LINE__, __func__, "record %d", i);
                    logger->log(Logger::DEBUG, __FILE__, __LINE__, __func__, "maybe %d", i);
                }
                Logger::setThreadLogTag(nullptr);
            });
        }
        std::thread reconfigurer([] {
            for (int round = 0; round < 50; ++round) {
                std::istringstream in(round % 2 ? "log: info\nlog.threads: DEBUG\nlogger.showmore.threads: 7\n"
                                                : "log: warn\nlogger.facility.threads.w1: local2\n");
                Properties props;
                props.load(in, true);
            }
        });
        for (std::thread& worker : workers)
            worker.join();
        reconfigurer.join();

        EXPECT_EQ(threads * recordsPerThread, g_fatalRecords.load());
        std::lock_guard<std::mutex> lock(g_tagsMutex);
        EXPECT_EQ(std::set<std::string>({"worker-0", "worker-1", "worker-2", "worker-3"}), seenTags());
    });
}

}  // namespace
}  // namespace vexo
