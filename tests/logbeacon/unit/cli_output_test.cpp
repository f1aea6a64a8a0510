// Relaying a child's output, switching to DEBUG and the hook outcome lines.
#include "cli/cli_common.h"
#include "tests/support/child.h"
#include "runtime/log_destination.h"
#include "runtime/properties.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <syslog.h>

#include <sstream>
#include <string>
#include <vector>

namespace vexo {
namespace {

// The message writer is a plain function and cannot capture, so it reaches the current test's
// vector through this pointer. Set it before installing keepRecord, which does not check for null.
std::vector<std::pair<int, std::string>>* g_records = nullptr;

// The mask drops the facility and keeps the severity: 39 & 7 is 7, LOG_DEBUG.
void keepRecord(int priority, const char* text) { g_records->emplace_back(priority & LOG_PRIMASK, text); }

// Storing the property is not enough; the loggers take the level over in ReconfigureLevels.
void setRootLevel(const char* level)
{
    Properties& props = Props();
    props.put("log", level);
    Logger::ReconfigureLevels(props);
}

struct PumpRow {
    int mode;
    bool echo;
    std::string out;
    std::string err;
    int priority;  // of each record; -1: none
};

TEST(CliOutput, ModesDecideStreamAndLevel)
{
    // Mode 0 is silent unless echo sends the lines to standard error. Mode 1 uses standard output,
    // 2 and 3 standard error, and 3 logs at INFO. Mode 4 drops everything, even with echo.
    const PumpRow rows[] = {
        {0, false, "", "", LOG_DEBUG},          {0, true, "", "one\ntwo\n", LOG_DEBUG},
        {1, false, "one\ntwo\n", "", LOG_DEBUG}, {2, false, "", "one\ntwo\n", LOG_DEBUG},
        {3, false, "", "one\ntwo\n", LOG_INFO},  {4, true, "", "", -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("mode " + std::to_string(row.mode) + (row.echo ? " echo" : ""));
        // Writer, levels and g_records belong to the whole process, so each row runs in its own
        // child and leaves nothing to the next.
        test::runInChild([&] {
            std::vector<std::pair<int, std::string>> records;
            g_records = &records;
            setMessageWriter(keepRecord);
            // TRACE lets the DEBUG records through, so a missing record is the pump's doing and
            // not the level's.
            setRootLevel("TRACE");
            std::istringstream in("one\ntwo\n");
            OutputPump pump{Logger::GetLogger("cli.test.pump"), row.mode, &in};
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            output(pump, row.echo);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), row.out);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), row.err);
            std::vector<std::string> texts;
            for (const auto& [priority, text] : records) {
                // Other loggers may write at TRACE too; only the pump's records are counted.
                if (text.find("cli.test.pump") == std::string::npos)
                    continue;
                EXPECT_EQ(priority, row.priority) << text;
                texts.push_back(text);
            }
            ASSERT_EQ(texts.size(), row.priority < 0 ? 0u : 2u);
            if (!texts.empty()) {
                EXPECT_NE(texts[0].find("one"), std::string::npos);
                EXPECT_NE(texts[1].find("two"), std::string::npos);
            }
            // Reading to the end sets the stream's eof and fail bits, so good() holds only if
            // output() clears them.
            EXPECT_TRUE(in.good()) << "the error state is cleared at the end";
        });
    }
}

TEST(CliOutput, EnableDebugLoggingOnlyBelowDebug)
{
    test::runInChild([] {
        std::vector<std::pair<int, std::string>> records;
        g_records = &records;
        setMessageWriter(keepRecord);
        setRootLevel("INFO");
        enableDebugLogging();
        EXPECT_EQ(Props().get("log", ""), "DEBUG");
        // Fetched after the switch, to show that a logger asked for later gets the new level as
        // well.
        LoggerPtr fresh = Logger::GetLogger("cli.test.fresh");
        VEXO_LOG(fresh, Logger::DEBUG, "%s", "debug now");
        bool seen = false;
        for (const auto& r : records)
            seen = seen || (r.first == LOG_DEBUG && r.second.find("debug now") != std::string::npos);
        EXPECT_TRUE(seen);
    });
    test::runInChild([] {
        // TRACE already shows more than DEBUG, so the switch must not lower it.
        setRootLevel("TRACE");
        enableDebugLogging();
        EXPECT_EQ(Props().get("log", ""), "TRACE");
    });
}

TEST(CliOutput, HookOutcomeLines)
{
    struct Row {
        int status;
        int error;
        std::string line;
    };
    // The first four are raw wait statuses: the exit code sits in the high byte (3 << 8 is 768), a
    // fatal signal in the low bits, and a low byte of 0x7f means stopped. 0xffff is none of these
    // and is printed as a number. With -1 the error decides, and the EACCES line names the path
    // without its arguments.
    const Row rows[] = {
        {3 << 8, 0, "Post-command-hook /h/p -x exits with 3."},
        {SIGKILL, 0, "Post-command-hook /h/p -x terminated by signal 9."},
        {(SIGSTOP << 8) | 0x7f, 0, "Post-command-hook /h/p -x stopped by signal 19."},
        {0xffff, 0, "Post-command-hook /h/p -x return status 65535."},
        {-1, ETIMEDOUT, "Post-command-hook /h/p -x execute timed out."},
        {-1, EACCES, "Cannot execute /h/p: Permission denied"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(hookOutcome("/h/p -x", "/h/p", row.status, row.error), row.line);
}

TEST(CliOutput, AgentStatusNames)
{
    // Codes 5 and 6 share their name with 1, and 7 shares its name with 4.
    const char* names[] = {"connected", "disconnected",  "starting",     "down",
                           "<unavailable>", "disconnected", "disconnected", "<unavailable>"};
    for (int code = 0; code < 8; ++code)
        EXPECT_EQ(agentStatusName(code), names[code]) << code;
}

}  // namespace
}  // namespace vexo
