// The spinner on a real terminal: this program runs itself under script(1)
// (a pseudo-terminal) as a helper that runs a fixture script sleeping one
// second inside its test; the raw bytes are compared with what a terminal
// must see. The same helper into a pipe draws nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <regex>
#include <string>

#include "hostprobe/check_options.h"
#include "hostprobe/driver.h"
#include "hostprobe/script_runner.h"
#include "hostprobe/work_area.h"
#include "tests/hostprobe/support/payload_run.h"
#include "tests/hostprobe/support/run_child.h"

namespace {

const char HELPER_VARIABLE[] = "HP_SPINNER_HELPER_DIR";

// Runs only as the helper (the variable names its work directory).
TEST(SpinnerHelper, Run) {
    const char* dir = std::getenv(HELPER_VARIABLE);
    if (dir == nullptr) {
        GTEST_SKIP() << "helper of SpinnerTerminal only";
    }
    vexo::settings = new vexo::CheckOptions();
    vexo::workDir = dir;
    vexo::stderrPath = std::string(dir) + "stderr";
    vexo::spinnerEnabled = ::isatty(STDOUT_FILENO) == 1;
    std::cout << "<<";
    vexo::runScript(std::string(dir) + "slow.sh");
    std::cout << ">>" << std::flush;
}

class SpinnerTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/hp_spinner_XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        m_dir = std::string(name) + "/";
        vexo::test::writeFile(m_dir + "slow.sh", "echo 'BSLOW d'; sleep 1; echo W; echo E\n");
    }
    void TearDown() override { vexo::test::shell("rm -rf " + m_dir); }

    std::string helperCommand() const {
        return std::string(HELPER_VARIABLE) + "=" + m_dir + " /proc/" + std::to_string(::getpid()) +
               "/exe --gtest_filter=SpinnerHelper.Run";
    }
    // The bytes between the helper's markers.
    static std::string between(const std::string& out) {
        std::size_t start = out.find("<<");
        std::size_t end = out.find(">>");
        if (start == std::string::npos || end == std::string::npos || end < start) {
            return "markers missing in: " + out;
        }
        return out.substr(start + 2, end - start - 2);
    }

    std::string m_dir;
};

TEST_F(SpinnerTerminal, CharactersErasedThenStatus) {
    if (vexo::test::shell("command -v script >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "script(1) is not installed";
    }
    std::string out = vexo::test::commandOutput("script -q -e -c '" + helperCommand() + "' /dev/null");
    std::string line = between(out);
    std::string header = "SLOW     : d" + std::string(59, ' ') + ": ";
    ASSERT_EQ(line.rfind(header, 0), 0u) << line;
    std::string drawn = line.substr(header.size());
    // One character, then "\b" + character per further tick, "\b" before the
    // status word: the characters follow the fixed sequence.
    EXPECT_TRUE(std::regex_match(drawn, std::regex("([-\\\\|/]\b){2,}Warning\r\n"))) << drawn;
    const std::string sequence = "-\\|/-\\|/";
    for (std::size_t i = 0, k = 0; i + 1 < drawn.size() && drawn[i + 1] == '\b'; i += 2, ++k) {
        EXPECT_EQ(drawn[i], sequence[k % 8]) << drawn;
    }
}

TEST_F(SpinnerTerminal, PipeDrawsNothing) {
    std::string out = vexo::test::commandOutput(helperCommand());
    std::string line = between(out);
    EXPECT_EQ(line, "SLOW     : d" + std::string(59, ' ') + ": Warning\n");
}

}  // namespace
