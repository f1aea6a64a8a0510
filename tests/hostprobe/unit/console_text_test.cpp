// Outside text on the console, and the names hostprobe accepts as DNS
// names.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "hostprobe/check_options.h"
#include "hostprobe/console_text.h"
#include "hostprobe/domain_name.h"
#include "hostprobe/test_result.h"

namespace {

TEST(ConsoleText, ControlBytesAreEscapedLineEndsAndTabsStay) {
    EXPECT_EQ(vexo::consoleText("plain text 100%"), "plain text 100%");
    EXPECT_EQ(vexo::consoleText("\x1b]0;title\x07"), "\\x1B]0;title\\x07");
    EXPECT_EQ(vexo::consoleText("a\tb\nc\r\x7f"), "a\tb\nc\\x0D\\x7F");
    EXPECT_EQ(vexo::consoleText(std::string("nul\0end", 7)), "nul\\x00end");
    EXPECT_EQ(vexo::consoleText("caf\xc3\xa9"), "caf\xc3\xa9");
    EXPECT_EQ(vexo::consoleName("a\tb\nc"), "a\\x09b\\x0Ac");
}

// What a check script or a server hands in reaches the console escaped; the
// kept result holds it unchanged for the XML report.
TEST(ConsoleText, TestLinesEscapeWhatTheyShow) {
    vexo::CheckOptions options;
    vexo::settings = &options;
    std::ostringstream out;
    std::streambuf* saved = std::cout.rdbuf(out.rdbuf());
    {
        vexo::Test test("ID\x1b", "Probe \x1b[2J");
        test.setWarning();
        test.addComment("%s", "name \x1b]0;owned\x07 here");
        test.addComment("Two lines:\n\tsecond");
    }
    std::cout.rdbuf(saved);
    EXPECT_EQ(out.str(), "ID\\x1B   : Probe \\x1B[2J" + std::string(47, ' ') +
                             ": Warning\n"
                             "         : name \\x1B]0;owned\\x07 here\n"
                             "         : Two lines:\n\tsecond\n"
                             "\n");
    ASSERT_EQ(vexo::keptResults.size(), 1u);
    EXPECT_EQ(vexo::keptResults.front().comments.front(), "name \x1b]0;owned\x07 here");
    vexo::keptResults.clear();
    vexo::settings = nullptr;
}

// Three labels of 63 bytes, each with its dot: 192 bytes.
std::string threeLabels() {
    return std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + ".";
}

struct NameRow {
    std::string name;
    bool accepted;
};

class DnsNames : public ::testing::TestWithParam<NameRow> {};

TEST_P(DnsNames, AcceptOnlyWhatDnsCanCarry) {
    EXPECT_EQ(vexo::isDnsName(GetParam().name), GetParam().accepted) << GetParam().name.size();
}

const NameRow NAME_ROWS[] = {
    {"example.com", true},
    {"Example.COM.", true},
    {"_ldap._tcp.dc-1.example.com", true},
    {"localhost", true},
    {"10.0.0.1", true},
    {std::string(63, 'a') + ".com", true},
    {std::string(64, 'a') + ".com", false},
    {threeLabels() + std::string(61, 'd'), true},         // 253 bytes
    {threeLabels() + std::string(62, 'd'), false},        // 254 bytes
    {threeLabels() + std::string(61, 'd') + ".", false},  // 254 with the root's dot
    {"", false},
    {".", false},
    {".example.com", false},
    {"example..com", false},
    {"exa mple.com", false},
    {"exam/ple.com", false},
    {"exam\\ple.com", false},
    {"example.com\n", false},
    {std::string("exam\0ple.com", 12), false},
    {"caf\xc3\xa9.com", false},
    {"ex\x1b]0;x\x07.com", false},
};

// Rows are named by their index: the rows' own texts would give clashing
// test names once CTest has made them printable.
INSTANTIATE_TEST_SUITE_P(ConsoleText, DnsNames, ::testing::ValuesIn(NAME_ROWS),
                         [](const ::testing::TestParamInfo<NameRow>& row) { return "row" + std::to_string(row.index); });

}  // namespace
