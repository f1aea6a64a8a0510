// The four line tests over the example lines, each with every flag value.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "hostconfig/line_tests.h"
#include "tests/runtime/unit/temp_dir.h"

namespace {

struct WordRow {
    const char* line;
    const char* word;
    bool expected[4];  // flags 0, 1, 2, 3
};

const WordRow kWordRows[] = {
    // The first "auth" is followed by ".".
    {"session optional pam_xauth.so", "auth", {true, false, false, false}},
    // The include line: "auth" ends the line, a "-" stands before it.
    {"@include common-auth", "auth", {true, false, true, false}},
    // Only the occurrence inside "xauth" is judged.
    {"xauth auth", "auth", {true, false, true, false}},
    {"auth required pam_unix.so", "auth", {true, true, true, true}},
    {"auth", "auth", {true, true, true, true}},
    {"\tauth\trequired", "auth", {true, true, true, true}},
    {"authx", "auth", {true, true, false, false}},
    {"account required", "auth", {false, false, false, false}},
    {"rsh auth sufficient pam_tolvenor.so.1", "pam_tolvenor.so", {true, true, false, false}},
    {"auth sufficient pam_tolvenor.so", "pam_tolvenor.so", {true, true, true, true}},
    {"auth sufficient pam_tolvenor.so\r", "pam_tolvenor.so", {true, true, true, true}},
};

TEST(LineTests, ContainsWordJudgesTheFirstOccurrenceByItsFlags)
{
    for (const WordRow& row : kWordRows) {
        for (unsigned flags = 0; flags < 4; ++flags) {
            EXPECT_EQ(vexo::containsWord(row.line, row.word, flags), row.expected[flags])
                << "'" << row.line << "' word " << row.word << " flags " << flags;
        }
    }
}

TEST(LineTests, IsCommentLine)
{
    const struct {
        const char* line;
        bool expected;
    } rows[] = {
        {"   # text", true}, {"#", true},          {"\t \v#x", true}, {"text # comment", false},
        {"", false},         {" \t \r", false}, {"x#", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(vexo::isCommentLine(row.line), row.expected) << "'" << row.line << "'";
    }
}

TEST(LineTests, ContainsModule)
{
    const struct {
        const char* line;
        const char* module;
        bool expected;
    } rows[] = {
        {"auth required pam_wheel.so", "pam_wheel", true},
        {"/lib64/security/pam_wheel.so", "pam_wheel", true},
        {"libpam_wheel.so", "pam_wheel", true},
        {"mypam_wheel.so", "pam_wheel", false},
        {"pam_wheel_x.so", "pam_wheel", false},
        {"auth required pam_wheel", "pam_wheel", true},
        {"auth required pam_wheel use_uid", "pam_wheel", true},
        {"auth required /usr/libpam_wheel.so", "pam_wheel", true},
        {"auth required xlibpam_wheel.so", "pam_wheel", false},
        {"auth required ibpam_wheel.so", "pam_wheel", false},
        {"auth required pam_env.so", "pam_wheel", false},
        // Only the first occurrence counts.
        {"mypam_wheel.so pam_wheel.so", "pam_wheel", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(vexo::containsModule(row.line, row.module), row.expected) << "'" << row.line << "'";
    }
}

TEST(LineTests, FileContainsWord)
{
    vexo::test::ScratchDir dir;
    const std::string file = dir.path() + "/pam-file";
    EXPECT_FALSE(vexo::fileContainsWord(file, "pam_tolvenor.so"));
    std::ofstream(file) << "# auth sufficient pam_tolvenor.so\n";
    EXPECT_FALSE(vexo::fileContainsWord(file, "pam_tolvenor.so"));
    std::ofstream(file) << "# comment\nauth required xpam_tolvenor.so\nauth required pam_tolvenor.so.1\n";
    EXPECT_FALSE(vexo::fileContainsWord(file, "pam_tolvenor.so"));
    std::ofstream(file) << "# comment\nauth sufficient pam_tolvenor.so try_first_pass";
    EXPECT_TRUE(vexo::fileContainsWord(file, "pam_tolvenor.so"));
    // A directory is no file to read.
    EXPECT_FALSE(vexo::fileContainsWord(dir.path(), "pam_tolvenor.so"));
}

}  // namespace
