// libkarvex beside cifs-utils' other SID parsers: Samba's idmapwb.so (its
// raw-SID path needs no winbindd) on random valid SID texts, and
// setcifsacl's own raw parser (plug-in link removed) on invalid texts.
#include "tests/idmap/sandbox/idmap_fixture.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <iterator>
#include <string>

namespace {

using namespace vexo::test::idmap;

constexpr const char* kIdmapWb = "/usr/lib/x86_64-linux-gnu/cifs-utils/idmapwb.so";
constexpr int kRandomSids = 200;

class IdmapSideBySide : public TableTest {};

// The commands sit at fixed places: "init" at 0, the 200 SID texts at 1 to 200 and "exit" at 201.
// Replies are matched to commands by index, so both runs must answer all 202 commands, and the
// loop below starts at 1.
TEST_F(IdmapSideBySide, RandomValidSidTextsGiveTheSameStructAsIdmapwb)
{
    table.add("Person");
    std::vector<std::string> commands{"init"};
    for (int i = 0; i < kRandomSids; ++i)
        commands.push_back("str2sid " + table.unknownSid().text);
    commands.push_back("exit");
    inStandinSandbox([&] {
        writeTable(table);
        HarnessRun ours = runHarness(IDMAP_KARVEX_PATH, commands);
        HarnessRun samba = runHarness(kIdmapWb, commands);
        // These are fatal because the loop indexes both reply lists up to 200. A harness that
        // stopped early would otherwise send it past the end.
        ASSERT_EQ(ours.replies.size(), commands.size()) << ours.output;
        ASSERT_EQ(samba.replies.size(), commands.size()) << samba.output;
        ASSERT_EQ(ours.replies[0].get("rc"), "0") << ours.output;
        ASSERT_EQ(samba.replies[0].get("rc"), "0") << samba.output;
        for (int i = 1; i <= kRandomSids; ++i) {
            EXPECT_EQ(ours.replies[i].get("rc"), "0") << commands[i];
            EXPECT_EQ(samba.replies[i].get("rc"), "0") << commands[i];
            EXPECT_EQ(ours.replies[i].get("sid"), samba.replies[i].get("sid")) << commands[i];
        }
    });
}

struct InvalidText {
    const char* text;
    // Where setcifsacl's raw parser is the more lenient one by decision:
    // it takes what libkarvex refuses.
    bool decidedDifference;
};

// The authority rows mark the limits: 281474976710656 is 2^48, one more than six authority bytes
// hold, so both parsers refuse it. 4294967296 and 281474976710655 still fit six bytes but not 32
// bits, so only libkarvex refuses them.
const InvalidText kInvalidTexts[] = {
    {"S-1-5", false},
    {"S-1-5-21x", false},
    {"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", false},
    {"S-0-5-18", false},
    {"S-256-5-18", false},
    {"S-1-5-4294967296", false},
    {"S-1-5--21", false},
    {"S-1--5-21", false},
    {"X-1-5-21", false},
    {"S-1-5-21 ", false},
    {"S-1-5-99999999999999999999", false},
    {"S-1-281474976710656-1", false},
    {"S-1-5-21-", true},
    {"S-1-5-+21", true},
    {"S-+1-5-21", true},
    {"S-1-+5-21", true},
    {"S-1-5- 21", true},
    {"S-1- 5-21", true},
    {"S-1-0x5-21", true},
    {"S-1-4294967296-1", true},
    {"S-1-281474976710655-1", true},
};

// The text is searched for inside its parentheses, so the message must echo it exactly, such as
// the trailing blank of "S-1-5-21 ".
bool refused(const std::string& text, const std::string& output)
{
    return output.find("build_cmdline_aces: Invalid SID (" + text + ")") != std::string::npos;
}

// Error 95 means that the name was already turned into a SID and setcifsacl went on to the file,
// which has no CIFS attributes.
bool accepted(const std::string& output) { return output.find("getxattr error: 95") != std::string::npos; }

TEST_F(IdmapSideBySide, InvalidTextsAgainstSetcifsaclsRawParser)
{
    table.add("Person");
    inStandinSandbox([&] {
        writeTable(table);
        linkPluginAndPlainFile();
        // The plug-in's answers are collected for all rows first, since the link is gone
        // afterwards. Both passes use the same row index.
        std::vector<std::string> ours;
        for (const auto& row : kInvalidTexts)
            ours.push_back(setcifsacl(row.text));

        ASSERT_EQ(::unlink(kPluginLink), 0);
        for (size_t i = 0; i < std::size(kInvalidTexts); ++i) {
            const InvalidText& row = kInvalidTexts[i];
            std::string raw = setcifsacl(row.text);
            // Proof that the second answer came from the built-in parser. With a plug-in still
            // loaded, the comparison would set libkarvex against itself.
            EXPECT_NE(raw.find("WARNING: unable to initialize idmapping plugin"), std::string::npos) << raw;
            EXPECT_TRUE(refused(row.text, ours[i])) << row.text << ": " << ours[i];
            if (row.decidedDifference)
                EXPECT_TRUE(accepted(raw)) << row.text << " is no longer a decided difference: " << raw;
            else
                EXPECT_TRUE(refused(row.text, raw)) << row.text << ": " << raw;
        }
    });
}

}  // namespace
