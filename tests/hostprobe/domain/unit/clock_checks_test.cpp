// "TIME" and "ADSYNC" over chosen clocks: the host's clock, each
// controller's SNTP answer (or failure) and the local NTP service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostprobe/clock_checks.h"
#include "hostprobe/script_runner.h"
#include "runtime/error_util.h"
#include "tests/hostprobe/domain/domain_fixture.h"

namespace vexo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

const int64_t HOST_NOW = 1'700'000'000;

class ClockChecks : public DomainCheckTest {
protected:
    // Controllers answer their offset from the host's clock; a missing one
    // times out.
    ClockSources clocks(const std::map<std::string, int64_t>& offsets, bool localNtp = false) {
        ClockSources out;
        out.hostTime = [] { return HOST_NOW; };
        out.controllerTime = [this, offsets](const std::string& host) -> int64_t {
            asked.push_back(host);
            auto it = offsets.find(host);
            if (it == offsets.end()) {
                throw TimeoutException(__FILE__, __LINE__, "RecvWait - timed out", 62);
            }
            return HOST_NOW + it->second;
        };
        out.localNtpRunning = [localNtp] { return localNtp; };
        return out;
    }

    const vexo::Test& only(const std::string& id) {
        EXPECT_EQ(keptResults.size(), 1u);
        EXPECT_EQ(keptResults.back().id, id);
        return keptResults.back();
    }

    std::vector<std::string> asked;
};

TEST_F(ClockChecks, TimeAgainstTheChosenController) {
    struct Row {
        int64_t offset;
        bool localNtp;
        TestStatus status;
        std::vector<std::string> comments;
    };
    const std::string hostText = "This system thinks the time is " + formatTime(HOST_NOW) + ",";
    const Row rows[] = {
        {0, false, Pass, {}},
        {60, false, Pass, {}},
        {-60, true, Pass, {}},
        {61,
         false,
         Note,
         {"This system's clock will be synchronized with AD when you join.", hostText,
          "AD thinks the time is " + formatTime(HOST_NOW + 61) + "."}},
        {-61,
         false,
         Note,
         {"This system's clock will be synchronized with AD when you join.", hostText,
          "AD thinks the time is " + formatTime(HOST_NOW - 61) + "."}},
        {61,
         true,
         Failed,
         {"This system seems to be running NTP but its clock does not", "agree with AD.", hostText,
          "AD thinks the time is " + formatTime(HOST_NOW + 61) + "."}},
    };
    DcRecord& dc = addDc("dc1.example.test");
    options().chosenDc = &dc;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.offset) + (row.localNtp ? " with local NTP" : ""));
        keptResults.clear();
        asked.clear();
        checkClock(clocks({{"dc1.example.test", row.offset}}, row.localNtp));
        const vexo::Test& test = only("TIME");
        EXPECT_EQ(test.description, "Check clock synchronization");
        EXPECT_EQ(test.status, row.status);
        EXPECT_THAT(test.comments, ElementsAreArray(row.comments));
        EXPECT_THAT(asked, ElementsAre("dc1.example.test"));
    }
}

TEST_F(ClockChecks, TimeWithoutAnAnswerFails) {
    DcRecord& dc = addDc("dc1.example.test");
    options().chosenDc = &dc;
    checkClock(clocks({}));
    EXPECT_EQ(only("TIME").status, Failed);
    EXPECT_THAT(only("TIME").comments,
                ElementsAre("We re-queried dc1.example.test for the time, and it did not answer."));

    // An answer of 0 is no answer either.
    keptResults.clear();
    checkClock(clocks({{"dc1.example.test", -HOST_NOW}}));
    EXPECT_EQ(only("TIME").status, Failed);
}

TEST_F(ClockChecks, TimeSkippedAsksNobody) {
    DcRecord& dc = addDc("dc1.example.test");
    options().chosenDc = &dc;
    options().skipNtp = true;
    checkClock(clocks({{"dc1.example.test", 500}}));
    EXPECT_EQ(only("TIME").status, Pass);
    EXPECT_THAT(only("TIME").comments, ElementsAre("NTP test is skipped."));
    EXPECT_THAT(asked, IsEmpty());
}

struct SyncRow {
    std::string name;
    std::map<std::string, int64_t> offsets;  // by controller; absent ones fail
    TestStatus status;
    std::vector<std::string> comments;
    std::vector<std::string> tail;  // log lines after the two opening lines
};

TEST_F(ClockChecks, ControllersAgainstEachOther) {
    const std::string a = "a.example.test";
    const std::string b = "b.example.test";
    const std::string c = "c.example.test";
    const std::vector<std::string> failedOne = {"One or more DCs failed to respond correctly. Either:",
                                                "  a) the DC is offline",
                                                "  b) a firewall is preventing access to a DC"};
    const std::string synchronized =
        "    are synchronized. (The difference between them is less than 5 seconds.)";
    const SyncRow rows[] = {
        {"+2, -4 and 0",
         {{a, 2}, {b, -4}, {c, 0}},
         Warning,
         {"The difference between DCs is more than 5 seconds."},
         {"    The fastest domain is a.example.test, the slowest domain is b.example.test and the difference "
          "between them is 6 seconds"}},
        {"+40 and -30",
         {{a, 40}, {b, -30}},
         Failed,
         {"The DCs are NOT all synchronized.", "The difference between DCs is more than one minute."},
         {"    The fastest domain is a.example.test, the slowest domain is b.example.test and the difference "
          "between them is 70 seconds"}},
        {"spread of exactly 5", {{a, 0}, {b, 5}, {c, 3}}, Pass, {}, {"    Domain", "          a.example.test",
                                                                     "          b.example.test",
                                                                     "          c.example.test", synchronized}},
        {"one answers, one fails",
         {{a, 1}},
         Warning,
         failedOne,
         {"    couldnt get clock of domain b.example.test: RecvWait - timed out"}},
        {"none answers",
         {},
         Warning,
         failedOne,
         {"    couldnt get clock of domain a.example.test: RecvWait - timed out",
          "    couldnt get clock of domain b.example.test: RecvWait - timed out", "    Domain", synchronized}},
    };
    for (const SyncRow& row : rows) {
        SCOPED_TRACE(row.name);
        keptResults.clear();
        table().clear();
        addDc(a);
        addDc(b);
        if (row.offsets.count(c) != 0) {
            addDc(c);
        }
        LogCapture log;
        checkDomainClocks(clocks(row.offsets));
        const vexo::Test& test = only("ADSYNC");
        EXPECT_EQ(test.description, "Check domains all synchronized");
        EXPECT_EQ(test.status, row.status);
        EXPECT_THAT(test.comments, ElementsAreArray(row.comments));
        std::vector<std::string> lines = {"", "compare the clocks on all domains to see if they are all synchronized."};
        lines.insert(lines.end(), row.tail.begin(), row.tail.end());
        EXPECT_THAT(log.lines(), ElementsAreArray(lines));
    }
}

TEST_F(ClockChecks, EqualOffsetsKeepTheFirstNames) {
    addDc("a.example.test");
    addDc("b.example.test");
    addDc("c.example.test");
    LogCapture log;
    checkDomainClocks(clocks({{"a.example.test", 9}, {"b.example.test", 9}, {"c.example.test", 0}}));
    EXPECT_THAT(log.lines(), ::testing::Contains("    The fastest domain is a.example.test, the slowest domain is "
                                                 "c.example.test and the difference between them is 9 seconds"));
}

TEST_F(ClockChecks, ABigDomainGetsNoClockComparison) {
    options().bigdomain = 3;
    addDc("a.example.test");
    addDc("b.example.test");
    addDc("c.example.test");
    LogCapture log;
    checkDomainClocks(clocks({}));
    EXPECT_THAT(keptResults, IsEmpty());
    EXPECT_EQ(log.text(), "");
    EXPECT_THAT(asked, IsEmpty());

    // One below the limit: every record is asked, probed or not.
    table().erase("c.example.test");
    table()["b.example.test"].status = DC_STATUS_FAILED;
    checkDomainClocks(clocks({{"a.example.test", 0}, {"b.example.test", 0}}));
    EXPECT_THAT(asked, ElementsAre("a.example.test", "b.example.test"));
    EXPECT_EQ(only("ADSYNC").status, Pass);
}

}  // namespace
}  // namespace vexo::test
