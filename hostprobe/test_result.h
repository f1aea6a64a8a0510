// One check's result. A Test announces itself on the console when created,
// collects its status and comments while the check runs, and when destroyed
// prints its result and stores a copy for the report stage. The counters
// live in the run settings.
#pragma once

#include <deque>
#include <ostream>
#include <string>
#include <vector>

namespace vexo {

// Rising order of severity; the XML report writes the number.
enum TestStatus : int {
    Pass = 0,
    Note = 1,
    Warning = 2,
    Failed = 3,
};

class Test {
public:
    Test(const std::string& id, const std::string& description);
    // Ends the test: stores a kept copy and prints the result. Never throws.
    virtual ~Test();

    Test(const Test&) = delete;
    Test& operator=(const Test&) = delete;

    // Failed from any status; takes back a warning.
    void setFailed();
    // Warning unless already Failed.
    void setWarning();
    // Note from any status, counters untouched: a finding lowered this way
    // still counts in the exit status.
    void setNote();
    // Appends a printf-style comment, cut at 499 characters. Outside text
    // goes in as "%s", never as the format.
    void addComment(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Status word and comments, with the column header first on request.
    void print(bool withColumns) const;
    // The --recursive warning, on the first test created while the option
    // conflicts with the configuration.
    void checkRecursiveOption();

    std::vector<std::string> comments;
    TestStatus status = Pass;
    std::string id;
    std::string description;
    bool kept = false;  // true only on the copies in keptResults

    struct KeptCopy {};
    // Builds the kept copy of an ended test; counts and prints nothing.
    Test(KeptCopy, const Test& ended);
};

// Copies of every ended test, in the order they ended; they never count or
// print.
extern std::deque<Test> keptResults;

// Blanks in front of every line the checks write to the log stream.
extern int indentLevel;
// True while a spinner character stands at the end of the console line.
extern bool spinnerShown;

// The log stream (std::clog) after indentLevel blanks: the start of one
// progress line.
std::ostream& logLine();

// Raises indentLevel for its lifetime and puts the old value back at the end,
// whatever raised it meanwhile.
class IndentScope {
public:
    explicit IndentScope(int by) : m_saved(indentLevel) { indentLevel += by; }
    ~IndentScope() { indentLevel = m_saved; }
    IndentScope(const IndentScope&) = delete;
    IndentScope& operator=(const IndentScope&) = delete;

private:
    int m_saved;
};

// Word printed for a status.
const char* statusWord(TestStatus status);

}  // namespace vexo
