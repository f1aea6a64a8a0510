// The memory ring: size, record format, wrap-around and its states.

#include "runtime/log.h"
#include "runtime/log_writer.h"
#include "runtime/osversion.h"
#include "runtime/properties.h"
#include "tests/support/child.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"

#include <gtest/gtest.h>

#include <string>

using vexo::CircularBuffer;
using vexo::Logger;
using vexo::test::RecordCapture;

using vexo::test::ScopedKey;

namespace {

TEST(LogRing, InactiveRingRefusesToStart)
{
    RecordCapture capture("ring.test");
    CircularBuffer ring;
    EXPECT_EQ(ring.init(Logger::GetLogger("ring.test")), 0);
    EXPECT_FALSE(ring.isInitialized());
    EXPECT_EQ(RecordCapture::matching("CircularBuffer"),
              (std::vector<std::string>{"WARN  ring.test CircularBuffer.init() -  not activated"}));
    ring.write("dropped");
    EXPECT_TRUE(ring.contents().empty());
}

TEST(LogRing, SizeFromConfiguration)
{
    struct Row {
        const char* value;
        std::size_t bytes;
        int answer;
    };
    const Row rows[] = {{"4", 10240, 1}, {"", 131072, 1}, {"20", 20480, 1}, {"-5", 0, 0}, {"99999999999", 0, 0}};
    for (const Row& row : rows) {
        ScopedKey key("logger.memory.bufsize", row.value);
        RecordCapture capture("ring.test");
        CircularBuffer ring;
        ring.setActivated(true);
        EXPECT_EQ(ring.init(Logger::GetLogger("ring.test")), row.answer) << row.value;
        EXPECT_EQ(ring.size(), row.bytes) << row.value;
        EXPECT_EQ(ring.isInitialized(), row.answer == 1) << row.value;
        if (row.answer == 1) {
            EXPECT_EQ(RecordCapture::matching("CircularBuffer"),
                      (std::vector<std::string>{"INFO  ring.test CircularBuffer.init() - initialized and enabled"}));
            EXPECT_EQ(ring.contents(), std::string(row.bytes, '\0'));
        } else {
            const auto warnings = RecordCapture::matching("WARN  ring.test CircularBuffer.init() - ");
            ASSERT_EQ(warnings.size(), 1u) << row.value;
            EXPECT_NE(warnings[0].find(std::string(row.value)), std::string::npos) << warnings[0];
        }
    }
}

TEST(LogRing, SecondInitSaysAlreadyInitialized)
{
    ScopedKey key("logger.memory.bufsize", "4");
    RecordCapture capture("ring.test");
    CircularBuffer ring;
    ring.setActivated(true);
    auto logger = Logger::GetLogger("ring.test");
    ASSERT_EQ(ring.init(logger), 1);
    RecordCapture::take();
    EXPECT_EQ(ring.init(logger), 1);
    EXPECT_EQ(RecordCapture::take(),
              (std::vector<std::string>{"INFO  ring.test CircularBuffer.init() - already initialized"}));
}

TEST(LogRing, RecordFormatAndMark)
{
    ScopedKey key("logger.memory.bufsize", "4");
    CircularBuffer ring;
    ring.setActivated(true);
    ASSERT_EQ(ring.init(Logger::GetLogger("ring.test")), 1);
    ring.write("INFO  first record");
    ring.write("INFO  second record");
    const std::string text = ring.contents();
    // POSIX extended syntax, through the matcher of runtime/osversion.
    const char* shape = "^_cbuf [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4} [^ ]+ [^ ]+\\[[0-9]+\\]: "
                        "INFO  first record\n_cbuf [^\n]*: INFO  second record\n_cbuf_END__\n";
    std::vector<std::string> groups;
    EXPECT_EQ(MatchRegex(text.c_str(), shape, groups), 1) << text.substr(0, 200);
    EXPECT_EQ(text.substr(ring.writeOffset() - 1, 13), "\n_cbuf_END__\n");
    EXPECT_EQ(text[ring.writeOffset() + 12], '\0');
}

TEST(LogRing, WrapFillsTheTailWithBlanks)
{
    ScopedKey key("logger.memory.bufsize", "4");
    CircularBuffer ring;
    ring.setActivated(true);
    ASSERT_EQ(ring.init(Logger::GetLogger("ring.test")), 1);
    const std::string body(900, 'x');
    std::size_t before = 0;
    for (int i = 0; i < 100; ++i) {
        before = ring.writeOffset();
        ring.write(("INFO  record " + std::to_string(i) + " " + body).c_str());
        if (ring.writeOffset() < before)
            break; // wrapped
    }
    ASSERT_LT(ring.writeOffset(), before) << "never wrapped";
    const std::string text = ring.contents();
    EXPECT_EQ(text.size(), 10240u);
    // From where the previous record ended, everything is blank.
    EXPECT_EQ(text.substr(before), std::string(10240 - before, ' '));
    // The newest record stands at the start, followed by the mark.
    EXPECT_EQ(text.rfind("_cbuf ", 0), 0u);
    EXPECT_EQ(text.substr(ring.writeOffset() - 1, 13), "\n_cbuf_END__\n");
    EXPECT_NE(text.find(body + "\n_cbuf_END__\n"), std::string::npos);
    EXPECT_EQ(text.find("_cbuf_END__"), ring.writeOffset());
}

TEST(LogRing, LongRecordIsCut)
{
    ScopedKey key("logger.memory.bufsize", "4");
    CircularBuffer ring;
    ring.setActivated(true);
    ASSERT_EQ(ring.init(Logger::GetLogger("ring.test")), 1);
    const std::string huge(3000, 'y');
    ring.write(huge.c_str());
    EXPECT_EQ(ring.writeOffset(), 1024u); // 1023 characters and the line feed
}

TEST(LogRing, ReconfigureSetsTheRootMemoryLevel)
{
    vexo::test::runInChild([] {
        RecordCapture capture("lindra.logger");
        CircularBuffer ring;
        ring.reconfigure(false, "DEBUG");
        EXPECT_EQ(RecordCapture::matching("circular buffer"),
                  (std::vector<std::string>{"WARN  lindra.logger Cannot reconfigure circular buffer, as its not activated"}));
        ring.setActivated(true);
        ring.reconfigure(false, "NONE");
        EXPECT_EQ(RecordCapture::matching("Circular buffer"),
                  (std::vector<std::string>{"WARN  lindra.logger Circular buffer log level cannot be NONE. Using 'INFO'."}));
        EXPECT_EQ(Logger::GetLogger("")->ownMemoryLevel(), Logger::INFO);
        ring.reconfigure(false, "debug");
        EXPECT_EQ(Logger::GetLogger("")->ownMemoryLevel(), Logger::DEBUG);
    });
}

TEST(LogRing, ProcessRingThroughTheLogger)
{
    vexo::test::runInChild([] {
        vexo::Props().put("logger.memory.bufsize", "4");
        vexo::Props().put("logger.memory.enabled", "Yes");
        vexo::Props().put("logger.memory.log", "DEBUG");
        auto ring = vexo::getCircularBuffer();
        ASSERT_TRUE(ring);
        Logger::ReconfigureLevels(vexo::Props()); // not activated: the ring keys are not read
        EXPECT_FALSE(ring->isInitialized());
        ring->setActivated(true);
        Logger::ReconfigureLevels(vexo::Props());
        ASSERT_TRUE(ring->isInitialized());
        EXPECT_EQ(Logger::GetLogger("")->ownMemoryLevel(), Logger::DEBUG);

        // Below the output level, but at the memory level: into the ring only.
        auto logger = Logger::GetLogger("ring.channel");
        VEXO_LOG(logger, Logger::DEBUG, "kept in memory %d", 7);
        EXPECT_NE(ring->contents().find("DEBUG ring.channel kept in memory 7\n_cbuf_END__\n"), std::string::npos);

        // A channel first consulted after the change inherits the new level
        // (one consulted before keeps the level it stored).
        vexo::setMemoryLevel(false, "ERROR");
        auto later = Logger::GetLogger("ring.later");
        VEXO_LOG(later, Logger::DEBUG, "not kept");
        EXPECT_EQ(ring->contents().find("not kept"), std::string::npos);
    });
}

} // namespace
