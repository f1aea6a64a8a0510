// The carried scripts as text: dash parses them, shellcheck finds nothing in
// POSIX mode, the tests each announces are the runner's list of them, and
// the OpenSSH version function of sshcheck.sh computes the known numbers.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>

#include "hostprobe/payload.h"
#include "tests/hostprobe/support/payload_run.h"
#include "tests/hostprobe/support/run_child.h"
#include "tests/support/build_paths.h"

namespace {

// The commands below put this path between single quotes, so it may hold blanks but no single
// quote.
const std::string SCRIPT_DIR = std::string(HOSTPROBE_SOURCE_DIR) + "/scripts";

std::string outputOf(const std::string& command, int& status) {
    return vexo::test::commandOutput(command, &status);
}

// The name goes into the shell command unquoted, so it has to be a plain program name.
bool haveProgram(const std::string& name) {
    return vexo::test::shell("command -v " + name + " >/dev/null 2>&1") == 0;
}

// Each name gets a leading blank, so the result can be appended straight to the options of a
// command.
std::string allScripts() {
    std::string names;
    for (const char* name : vexo::payloadNames) {
        names += std::string(" ") + name;
    }
    return names;
}

TEST(ScriptPayload, DashParsesEveryScript) {
    for (const char* name : vexo::payloadNames) {
        int status = 0;
        // With -n dash reads a script without executing it. The "&&" turns a failed cd into a
        // non-zero status too, and 2>&1 brings the syntax error into the failure message.
        std::string out = outputOf("cd '" + SCRIPT_DIR + "' && dash -n " + name + " 2>&1", status);
        EXPECT_EQ(status, 0) << name << ": " << out;
    }
}

TEST(ScriptPayload, ShellcheckInPosixMode) {
    if (!haveProgram("shellcheck")) {
        GTEST_SKIP() << "shellcheck is not installed";
    }
    int status = 0;
    // All scripts go into one call because shellcheck follows a sourced file only when that file
    // is among its inputs, and the others source ch_tools.sh.
    std::string out = outputOf("cd '" + SCRIPT_DIR + "' && shellcheck -s sh" + allScripts() + " 2>&1", status);
    EXPECT_EQ(status, 0) << out;
}

TEST(ScriptPayload, InterpreterLineAndSharedFunctions) {
    for (std::size_t i = 0; i < vexo::PAYLOAD_COUNT; ++i) {
        std::string name = vexo::payloadNames[i];
        std::string text = vexo::payloadContents[i];
        // ch_tools.sh is sourced by the others and not run by itself, so it must not begin with an
        // interpreter line.
        if (name == "ch_tools.sh") {
            EXPECT_NE(text.rfind("#!", 0), 0u) << name;
            continue;
        }
        // rfind with position 0 can match only at the very start: 0 means the text begins with the
        // line, npos that it does not.
        EXPECT_EQ(text.rfind("#!/bin/sh\n", 0), 0u) << name;
        EXPECT_NE(text.find("\n. ./ch_tools.sh\n"), std::string::npos) << name;
    }
}

TEST(ScriptPayload, SharedFunctionLines) {
    std::string tools = vexo::payloadContents[1];
    // The position in the payload tables is fixed here: entry 1 has to be ch_tools.sh, or the test
    // stops before it writes the temporary file.
    ASSERT_STREQ(vexo::payloadNames[1], "ch_tools.sh");
    vexo::test::writeFile("/tmp/hp_ch_tools_test.sh", tools);
    int status = 0;
    // The "%s" and "50%" arguments must come out unchanged. check_temp_dir prints nothing while
    // the variable is set; once it is unset, it prints the last F, C and E lines and ends the
    // shell with code 0, so "not reached" is missing.
    std::string out = outputOf(
        "cd /tmp && dash -c '. ./hp_ch_tools_test.sh; verbose \"v %s\"; fatal; warning; comment \"50%\"; "
        "end_test; begin_test ID \"a b\"; indent; undent; note; HOSTPROBE_TMP_DIR=/x check_temp_dir; "
        "unset HOSTPROBE_TMP_DIR; check_temp_dir; echo not reached'; echo \"rc=$?\"",
        status);
    std::remove("/tmp/hp_ch_tools_test.sh");
    EXPECT_EQ(out, "Vv %s\nF\nW\nC50%\nE\nBID a b\n+\n-\nN\nF\nCInternal Error. HOSTPROBE_TMP_DIR is not set\nE\nrc=0\n");
}

// The tests a script that cannot be started reports are the ones its
// "begin_test" lines announce on Linux.
TEST(ScriptPayload, AnnouncedTestsMatchTheScripts) {
    for (std::size_t i = 0; i < vexo::PAYLOAD_COUNT; ++i) {
        std::string name = vexo::payloadNames[i];
        std::string announced;
        std::istringstream lines(vexo::payloadContents[i]);
        for (std::string line; std::getline(lines, line);) {
            // Only lines with begin_test in the first column count; an indented call is passed
            // over.
            if (line.rfind("begin_test ", 0) != 0) {
                continue;
            }
            // "begin_test " is 11 characters long, so the id starts at 11. For `begin_test OSCHK
            // "Verify ..."` the next blank is at 16, which gives an id of 5 characters and leaves
            // the rest as description.
            std::size_t blank = line.find(' ', 11);
            std::string description = line.substr(blank + 1);
            // The size check comes first because front() needs a non-empty string and a lone quote
            // would match at both ends.
            if (description.size() >= 2 && description.front() == '"' && description.back() == '"') {
                description = description.substr(1, description.size() - 2);
            }
            // The text is read without a shell, so the variable is replaced by hand by the file
            // name that the runner's list holds.
            std::size_t variable = description.find("$file");
            if (variable != std::string::npos) {
                description.replace(variable, 5, "/etc/nsswitch.conf");
            }
            announced += line.substr(11, blank - 11) + "|" + description + "\n";
        }
        std::string listed;
        for (const vexo::ScriptTest& test : vexo::scriptTests(name)) {
            listed += std::string(test.id) + "|" + test.description + "\n";
        }
        // Both sides are joined in order, so a missing, extra or reordered test shows up as a
        // difference.
        EXPECT_EQ(listed, announced) << name;
    }
    EXPECT_TRUE(vexo::scriptTests("other.sh").empty());
}

struct VersionRow {
    const char* text;
    const char* number;
};

// Shown in test names and failure messages instead of the bytes.
void PrintTo(const VersionRow& row, std::ostream* os) {
    *os << '"' << row.text << '"';
}

const VersionRow VERSION_ROWS[] = {
    {"OpenSSH_3.6.1p2,", "3060102"}, {"OpenSSH_7.4p1", "7040001"},   {"OpenSSH_3.3.3p1", "3030001"},
    {"OpenSSH_3.7.1p1,", "3070101"}, {"OpenSSH_9.2p1", "9020001"},   {"OpenSSH_8.0", "8000000"},
    {"", "0"},                       {"OpenSSH_10.0p2", "10000002"}, {"OpenSSH_5.08p1", "5080001"},
};

class SshVersion : public ::testing::TestWithParam<VersionRow> {};

TEST_P(SshVersion, Number) {
    const VersionRow& row = GetParam();
    // sed cuts three functions out of sshcheck.sh and eval defines them, so the body of the script
    // does not run. This needs each heading and its closing brace in the first column. The "sh"
    // after the quoted program becomes $0, which makes the version text $1.
    std::string command = "cd '" + SCRIPT_DIR +
                          "' && dash -c 'eval \"$(sed -n \"/^as_number()/,/^}/p;/^delete_all()/,/^}/p;"
                          "/^ssh_version_number()/,/^}/p\" sshcheck.sh)\"; ssh_version_number \"$1\"' sh '" +
                          row.text + "' 2>&1";
    int status = 0;
    EXPECT_EQ(outputOf(command, status), std::string(row.number) + "\n") << row.text;
    EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(Scripts, SshVersion, ::testing::ValuesIn(VERSION_ROWS));

}  // namespace
