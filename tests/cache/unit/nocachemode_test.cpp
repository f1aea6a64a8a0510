// The process-wide no-cache switch: configured values, the log records of
// set and reset. Each case runs in a child of its own, so the switch and
// the configuration start pristine.
#include "cache/nocachemode.h"
#include "runtime/properties.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"

#include <gtest/gtest.h>

namespace vexo {
namespace {

using test::RecordCapture;

// The switch's records so far, forgetting every record.
std::vector<std::string> switchRecords()
{
    std::vector<std::string> out;
    for (std::string& record : RecordCapture::take()) {
        if (record.find("agent directory cache") != std::string::npos)
            out.push_back(std::move(record));
    }
    return out;
}

TEST(NoCacheMode, ResetReadsTheConfiguredValue)
{
    struct Case {
        const char* value;  // null: the key is absent
        bool off;
    };
    const Case cases[] = {
        {"TRUE", true}, {"Yes", true}, {"1", true}, {"on", false}, {"false", false}, {"enabled", false}, {nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(absent)");
        test::runInChild([&] {
            if (c.value != nullptr)
                Props().put("agentrix.cache.disable", c.value);
            NoCacheMode::set();  // from either state
            NoCacheMode::reset();
            EXPECT_EQ(NoCacheMode::isSet(), c.off);
            NoCacheMode::reset();
            EXPECT_EQ(NoCacheMode::isSet(), c.off);
        });
    }
}

TEST(NoCacheMode, ResetLogsOnlyAChange)
{
    test::runInChild([] {
        RecordCapture capture("base.nocachemode", Logger::DEBUG);
        EXPECT_FALSE(NoCacheMode::isSet());
        NoCacheMode::reset();  // absent: on, as before
        EXPECT_EQ(switchRecords().size(), 0u);

        Props().put("agentrix.cache.disable", "yes");
        NoCacheMode::reset();
        NoCacheMode::reset();
        auto records = switchRecords();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_NE(records[0].find("Disabling the agent directory cache"), std::string::npos) << records[0];
        EXPECT_NE(records[0].find("INFO"), std::string::npos) << records[0];
        EXPECT_TRUE(NoCacheMode::isSet());

        Props().put("agentrix.cache.disable", "");
        NoCacheMode::reset();
        NoCacheMode::reset();
        records = switchRecords();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_NE(records[0].find("Enabling the agent directory cache"), std::string::npos) << records[0];
        EXPECT_FALSE(NoCacheMode::isSet());
    });
}

TEST(NoCacheMode, EverySetWarns)
{
    test::runInChild([] {
        RecordCapture capture("base.nocachemode", Logger::DEBUG);
        NoCacheMode::set();
        NoCacheMode::set();
        const auto records = switchRecords();
        ASSERT_EQ(records.size(), 2u);
        for (const std::string& record : records) {
            EXPECT_NE(record.find("Disabling the agent directory cache"), std::string::npos) << record;
            EXPECT_NE(record.find("WARN"), std::string::npos) << record;
        }
        EXPECT_TRUE(NoCacheMode::isSet());
        NoCacheMode::reset();
        EXPECT_FALSE(NoCacheMode::isSet());
        EXPECT_EQ(RecordCapture::count("Enabling the agent directory cache"), 1u);
    });
}

}  // namespace
}  // namespace vexo
