// Test objects: console bytes, counters, kept copies.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "hostprobe/check_options.h"
#include "hostprobe/test_result.h"

namespace {

class TestResults : public ::testing::Test {
protected:
    void SetUp() override {
        vexo::settings = &m_options;
        vexo::keptResults.clear();
        vexo::spinnerShown = false;
        m_saved = std::cout.rdbuf(m_out.rdbuf());
    }
    void TearDown() override {
        std::cout.rdbuf(m_saved);
        vexo::keptResults.clear();
        vexo::settings = nullptr;
    }
    std::string out() const { return m_out.str(); }

    vexo::CheckOptions m_options;
    std::ostringstream m_out;
    std::streambuf* m_saved = nullptr;
};

TEST_F(TestResults, HostnameWarningGoldenBytes) {
    {
        vexo::Test test("HOSTNAME", "Verify hostname setting");
        test.setWarning();
        test.addComment("Computer name should not be localhost or");
        test.addComment("localhost.localdomain. You may edit /etc/hosts or your");
    }
    std::string expected =
        "HOSTNAME : Verify hostname setting                                     : Warning\n"
        "         : Computer name should not be localhost or\n"
        "         : localhost.localdomain. You may edit /etc/hosts or your\n"
        "\n";
    EXPECT_EQ(out(), expected);
    EXPECT_EQ(out().find(": Warning"), 71u);  // column 72
    EXPECT_EQ(m_options.tests, 1);
    EXPECT_EQ(m_options.warnings, 1);
    ASSERT_EQ(vexo::keptResults.size(), 1u);
    EXPECT_TRUE(vexo::keptResults.front().kept);
    EXPECT_EQ(vexo::keptResults.front().comments.size(), 2u);
}

TEST_F(TestResults, NoEmptyLineWithoutComments) {
    { vexo::Test test("OSCHK", "Check OS"); }
    { vexo::Test test("LONGERID9", std::string(70, 'd')); }
    EXPECT_EQ(out(), "OSCHK    : Check OS                                                    : Pass\n"
                     "LONGERID9 : " + std::string(70, 'd') + ": Pass\n");
}

TEST_F(TestResults, SpinnerCharacterIsErased) {
    {
        vexo::Test test("PERL", "Check perl");
        std::cout << '|';
        vexo::spinnerShown = true;
    }
    EXPECT_EQ(out(), "PERL     : Check perl                                                  : |\bPass\n");
}

TEST_F(TestResults, CommentIsCutAt499Characters) {
    vexo::Test test("X", "y");
    test.addComment("%s", std::string(600, 'c').c_str());
    EXPECT_EQ(test.comments.front(), std::string(499, 'c'));
}

TEST_F(TestResults, CounterRules) {
    struct Row {
        const char* steps;  // W warning, F failed, N note
        int warnings;
        int failures;
        vexo::TestStatus status;
    };
    for (const Row& row : {Row{"FF", 0, 1, vexo::Failed}, Row{"WF", 0, 1, vexo::Failed},
                           Row{"FW", 0, 1, vexo::Failed}, Row{"WW", 1, 0, vexo::Warning},
                           Row{"WN", 1, 0, vexo::Note}, Row{"FN", 0, 1, vexo::Note},
                           Row{"NW", 1, 0, vexo::Warning}, Row{"", 0, 0, vexo::Pass}}) {
        m_options.warnings = 0;
        m_options.failures = 0;
        vexo::Test test("C", "counters");
        for (const char* s = row.steps; *s != '\0'; ++s) {
            if (*s == 'W') {
                test.setWarning();
            } else if (*s == 'F') {
                test.setFailed();
            } else {
                test.setNote();
            }
        }
        EXPECT_EQ(m_options.warnings, row.warnings) << row.steps;
        EXPECT_EQ(m_options.failures, row.failures) << row.steps;
        EXPECT_EQ(test.status, row.status) << row.steps;
    }
}

TEST_F(TestResults, DeferredOutputPrintsNothingUntilAsked) {
    m_options.deferOutput = true;
    {
        vexo::Test test("SPACECHK", "Check disk space");
        test.setFailed();
        test.addComment("/var needs 50 MB\n");
    }
    EXPECT_EQ(out(), "");
    ASSERT_EQ(vexo::keptResults.size(), 1u);
    vexo::keptResults.front().print(true);
    EXPECT_EQ(out(),
              "SPACECHK : Check disk space                                            : Failed\n"
              "         : /var needs 50 MB\n\n\n");
    EXPECT_EQ(m_options.tests, 1);
}

}  // namespace
