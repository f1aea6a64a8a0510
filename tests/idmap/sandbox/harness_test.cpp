// libkarvex loaded the way cifs-utils loads it (dlopen, dlsym), through the
// harness, over the 64-bit stand-in under /usr/share/tolvenor/lib.
#include "dirapi_standin.h"
#include "sid_text.h"
#include "tests/idmap/sandbox/idmap_fixture.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace vexo::test::idmap;

std::string sidField(const cifs_sid& sid, const std::string& text) { return hexOf(sid) + " text=" + text; }

class IdmapHarness : public TableTest {};

TEST_F(IdmapHarness, EveryEntryPointThroughDlopen)
{
    Principal& person = table.add("Person");
    Principal& group = table.add("Group");
    Principal& computer = table.add("Computer");
    RandomSid unknown = table.unknownSid();
    inStandinSandbox([&] {
        writeTable(table);
        HarnessRun run = runHarness(
            IDMAP_KARVEX_PATH,
            {"init", "str2sid " + person.name, "str2sid " + group.name, "str2sid S-1-5-32-544", "str2sid nosuch",
             "str2sid S-1-5-21x", "sid2str " + hexOf(person.sid), "sid2str " + hexOf(unknown.sid),
             "sids2ids " + hexOf(unknown.sid) + " " + hexOf(person.sid) + " " + hexOf(computer.sid),
             "sids2ids " + hexOf(group.sid), "ids2sids 1:" + person.uidText + " 3:" + group.gidText + " 7:1",
             "exit"});
        ASSERT_EQ(run.replies.size(), 12u) << run.output;
        const auto& r = run.replies;
        EXPECT_EQ(r[0].get("rc"), "0");
        EXPECT_EQ(r[0].get("errmsg"), "(null)");  // the harness's stale text was cleared

        EXPECT_EQ(r[1].get("rc"), "0");
        EXPECT_EQ(r[1].get("sid"), sidField(person.sid, person.sidText));
        EXPECT_EQ(r[2].get("sid"), sidField(group.sid, group.sidText));
        EXPECT_EQ(r[3].get("sid"), sidField(makeSid(1, 5, {32, 544}), "S-1-5-32-544"));
        EXPECT_EQ(r[4].get("rc"), "-1");
        EXPECT_EQ(r[4].get("errmsg"), codeText(DIRAPI_NOT_FOUND));
        EXPECT_EQ(r[5].get("rc"), "-1");

        EXPECT_EQ(r[6].get("name"), person.unixName);
        EXPECT_EQ(r[7].get("name"), unknown.text);
        EXPECT_EQ(r[7].get("errmsg"), "(null)");

        EXPECT_EQ(r[8].get("rc"), "0");
        EXPECT_EQ(r[8].all("entry"),
                  (std::vector<std::string>{"0 type=0 id=" + std::to_string(kSentinelId),
                                            "1 type=1 id=" + person.uidText,
                                            "2 type=0 id=" + std::to_string(kSentinelId)}));
        EXPECT_EQ(r[8].get("errmsg"), codeText(KARVEX_NOT_USER_OR_GROUP));
        EXPECT_EQ(r[9].all("entry"), (std::vector<std::string>{"0 type=2 id=" + group.gidText}));

        EXPECT_EQ(r[10].get("rc"), "0");
        auto sids = r[10].all("entry");
        ASSERT_EQ(sids.size(), 3u);
        EXPECT_EQ(sids[0], "0 sid=" + sidField(person.sid, person.sidText));
        EXPECT_EQ(sids[1], "1 sid=" + sidField(group.sid, group.sidText));
        EXPECT_EQ(sids[2].substr(0, 9), "2 sid=00a");  // revision 0, the rest untouched
        EXPECT_EQ(r[10].get("errmsg"), "Invalid CIFS_UXID_TYPE value");

        EXPECT_EQ(lastLiveLine(), kAllReleased) << callLog();
    });
}

struct InitFailure {
    const char* control;
    int code;
};

void PrintTo(const InitFailure& f, std::ostream* os)
{
    std::string name = f.control + 1;
    name[name.find('\t')] = '_';
    *os << name;
}

class IdmapHarnessInit : public IdmapHarness, public ::testing::WithParamInterface<InitFailure> {};

TEST_P(IdmapHarnessInit, FailureGivesTheLibraryText)
{
    table.add("Person");
    table.control(GetParam().control);
    inStandinSandbox([&] {
        writeTable(table);
        HarnessRun run = runHarness(IDMAP_KARVEX_PATH, {"init"});
        ASSERT_EQ(run.replies.size(), 1u) << run.output;
        EXPECT_EQ(run.replies[0].get("rc"), "-1");
        EXPECT_EQ(run.replies[0].get("errmsg"), codeText(GetParam().code));
        EXPECT_EQ(callLog().find("live sessions=1"), std::string::npos) << callLog();
    });
}

INSTANTIATE_TEST_SUITE_P(Rows, IdmapHarnessInit,
                         ::testing::Values(InitFailure{"!session-open\t7", 7}, InitFailure{"!set-option\t8", 8},
                                           InitFailure{"!session-open\t42", 42}));

TEST_F(IdmapHarness, UnreadableTableFailsInit)
{
    inStandinSandbox([&] {
        writeTableText("Person\tonly-two-fields\n");
        HarnessRun run = runHarness(IDMAP_KARVEX_PATH, {"init"});
        ASSERT_EQ(run.replies.size(), 1u) << run.output;
        EXPECT_EQ(run.replies[0].get("errmsg"), codeText(DIRAPI_TABLE_UNREADABLE));
    });
}

TEST_F(IdmapHarness, WithoutLibdirapiThePluginDoesNotLoad)
{
    inStandinSandbox([&] {
        writeTable(table);
        ASSERT_EQ(::unlink(kStandinLib), 0);
        HarnessRun run = runHarness(IDMAP_KARVEX_PATH, {"init"});
        EXPECT_NE(run.output.find("dlopen: "), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("libdirapi.so.0"), std::string::npos) << run.output;
    });
}

// The stand-in and its table live in the sandbox's own /usr: nothing of
// them reaches the host.
TEST_F(IdmapHarness, UsrOverlayLeavesTheHostUntouched)
{
    const std::string marker = "/usr/share/tolvenor/standin/marker-" + std::to_string(seed);
    ASSERT_FALSE(std::filesystem::exists(marker));
    inStandinSandbox([&] {
        writeTable(table);
        std::ofstream(marker) << "inside\n";
        ASSERT_TRUE(std::filesystem::exists(marker));
        ASSERT_TRUE(std::filesystem::exists(kStandinLib));
    });
    EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
