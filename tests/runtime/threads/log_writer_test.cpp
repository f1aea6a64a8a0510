// The background log writer: many threads posting, the queue capacity, and
// the switch that keeps writing synchronous.

#include "runtime/log.h"
#include "runtime/log_writer.h"
#include "runtime/properties.h"
#include "runtime/thread.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

using vexo::Logger;
using vexo::test::RecordCapture;

using vexo::test::ScopedKey;

namespace {

struct Producer {
    int id;
};

void* produce(void* arg)
{
    const int id = static_cast<Producer*>(arg)->id;
    vexo::LoggerPtr logger = Logger::GetThreadPrivateLogger("writer.test");
    for (int n = 0; n < 500; ++n)
        VEXO_LOG(logger, Logger::INFO, "producer %d record %d", id, n);
    return nullptr;
}

TEST(LogWriter, FourThreadsEveryRecordInOrder)
{
    ScopedKey size("logger.queue.size", "4096");
    RecordCapture capture("writer.test", Logger::INFO);
    vexo::LoggerPtr logger = Logger::GetLogger("writer.test");
    vexo::startThread(logger);
    ASSERT_TRUE(vexo::backgroundWriterRunning());
    EXPECT_EQ(vexo::logQueueCapacity(), 4096u);
    {
        Producer ids[4] = {{0}, {1}, {2}, {3}};
        std::vector<std::unique_ptr<Thread>> threads;
        for (Producer& p : ids) {
            threads.push_back(std::make_unique<Thread>());
            threads.back()->start("producer", &produce, &p);
        }
        for (auto& t : threads)
            t->join();
    }
    vexo::stopThread(logger);
    EXPECT_FALSE(vexo::backgroundWriterRunning());

    const auto records = RecordCapture::matching("writer.test producer ");
    ASSERT_EQ(records.size(), 2000u);
    std::map<int, int> next;
    for (const std::string& r : records) {
        int id = -1, n = -1;
        ASSERT_EQ(std::sscanf(r.c_str(), "INFO  writer.test producer %d record %d", &id, &n), 2) << r;
        EXPECT_EQ(n, next[id]) << r;
        next[id] = n + 1;
    }
    EXPECT_EQ(next.size(), 4u);
}

TEST(LogWriter, NonPositiveSizeKeepsWritingSynchronous)
{
    for (const char* value : {"0", "-5"}) {
        ScopedKey size("logger.queue.size", value);
        RecordCapture capture("writer.test");
        vexo::LoggerPtr logger = Logger::GetLogger("writer.test");
        vexo::startThread(logger);
        EXPECT_FALSE(vexo::backgroundWriterRunning()) << value;
        EXPECT_EQ(RecordCapture::matching("LogQueue"),
                  (std::vector<std::string>{"WARN  writer.test LogQueue disabled.  Recommended for debugging only."}));
        vexo::stopThread(logger); // nothing to stop
        EXPECT_EQ(RecordCapture::count("stopped background log thread"), 0u);
    }
}

TEST(LogWriter, DebugOnChannelLogQuadruplesTheCapacity)
{
    ScopedKey size("logger.queue.size", "");
    vexo::LoggerPtr logChannel = Logger::GetLogger("log");
    const int previous = logChannel->ownOutputLevel();
    logChannel->setOutputLevel(Logger::DEBUG);
    RecordCapture capture("writer.test");
    vexo::LoggerPtr logger = Logger::GetLogger("writer.test");
    vexo::startThread(logger);
    EXPECT_EQ(vexo::logQueueCapacity(), 1024u);
    vexo::startThread(logger); // running already: nothing happens
    vexo::stopThread(logger);
    logChannel->setOutputLevel(previous);
    EXPECT_EQ(RecordCapture::count("starting background log thread"), 1u);
    EXPECT_EQ(RecordCapture::count("stopped background log thread"), 1u);
    EXPECT_EQ(vexo::logQueueCapacity(), 0u);
}

TEST(LogWriter, QueuedMessageCopiesTheRecord)
{
    std::string longText(2000, 'z');
    vexo::QueuedMessage message(13, longText.c_str());
    EXPECT_EQ(message.priority(), 13);
    EXPECT_EQ(std::string(message.text()), std::string(1023, 'z'));
    EXPECT_TRUE(message.getID().empty());
    EXPECT_FALSE(message.isPeriodic());
    EXPECT_FALSE(message.isDeDupable());
}

} // namespace
