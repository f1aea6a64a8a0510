// The runner of the carried check scripts: starts one script, reads its
// one-letter line protocol and turns it into tests; the progress spinner;
// and three small utilities the network checks share (a command runner, a
// clock and a time formatter).
#pragma once

#include <cstddef>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "hostprobe/test_result.h"

namespace vexo {

// True while a test begun by a script is open; the spinner turns only then.
extern bool scriptTestOpen;
// Position in the spinner sequence, 0-7; never reset.
extern int spinnerIndex;

// Turns the bytes of a script's standard output into tests, comments, log
// lines and indentation. Raises indentLevel by 4 for its lifetime; finish()
// (or the destructor) ends a test still open and restores it.
class ScriptProtocol {
public:
    ScriptProtocol();
    ~ScriptProtocol();
    ScriptProtocol(const ScriptProtocol&) = delete;
    ScriptProtocol& operator=(const ScriptProtocol&) = delete;

    // Dispatches every complete line; a partial line waits for more bytes.
    void feed(const char* data, std::size_t size);
    // One line without its line end.
    void dispatch(const std::string& line);
    // Drops a last line without line end, ends the open test, restores
    // indentLevel. Later calls do nothing.
    void finish();
    bool testOpen() const { return m_test != nullptr; }

private:
    void endTest();

    std::unique_ptr<Test> m_test;
    std::string m_partial;
    int m_savedIndent;
    bool m_finished = false;
};

// Runs `path` (workDir + file name) with /bin/sh to its end; its standard
// error goes to stderrPath. Leaves no test open. When the script cannot be
// started, the tests it announces (scriptTests) end as failed.
void runScript(const std::string& path);

// runScript for each path, in order as far as the console, the results and
// the capture file show: but all are started at once, so the commands
// they wait for overlap. When the capture file cannot be written, they run
// one by one through runScript.
void runScripts(const std::vector<std::string>& paths);

// Draws the next spinner character, erasing the previous one.
void spinnerStep();
// SIGALRM handler: records a tick that the runner's read loop draws.
void onAlarm(int signal);
// spinnerStep when the spinner is enabled, whether or not a test is open.
void spinnerTick();

// Copies at most `count` bytes of the file to standard error, printable
// ASCII and white space as they are, every other byte as "\xx".
void dumpStderrFile(const std::string& path, long long count);

struct CommandOutput {
    std::string text;  // standard output and error together
    int status = 0;    // raw pclose status, or errno when it did not start
};
// Runs a fixed command line through the shell with " 2>&1" appended. Never
// pass outside text (host, DNS or user names) into it.
CommandOutput captureCommand(const std::string& command);

// Time of day in seconds, microseconds as the fraction.
double nowSeconds();
// Local time as "%a %b, %d %T %Z".
std::string formatTime(time_t seconds);

}  // namespace vexo
