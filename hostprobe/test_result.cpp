/*
 * Carries a check's result from the console header to the stored copy. Creating a Test counts it
 * in the settings and writes its header; setFailed and setWarning move status and counters
 * together; the destructor stores a copy in keptResults and completes the console line. So
 * settings must be set before a Test is created and stay valid until it ends. With deferOutput,
 * constructor and destructor print nothing, but counting and storing go on.
 */
#include "hostprobe/test_result.h"

#include <cstdarg>
#include <cstdio>
#include <iostream>

#include "hostprobe/check_options.h"
#include "hostprobe/console_text.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"

namespace vexo {

std::deque<Test> keptResults;
int indentLevel = 0;
bool spinnerShown = false;

namespace {

const char RECURSIVE_KEY[] = "agentrix.dns.cachingserver";
const std::size_t ID_COLUMNS = 8;
const std::size_t DESCRIPTION_COLUMNS = 60;
const std::size_t COMMENT_BUFFER = 500;

// Text at or over the width comes back uncut: an id of 10 characters in the 8-column field shifts
// the rest of its line by 2.
std::string padded(const std::string& text, std::size_t width) {
    if (text.size() >= width) {
        return text;
    }
    return text + std::string(width - text.size(), ' ');
}

void writeHeader(const Test& test) {
    std::cout << padded(consoleName(test.id), ID_COLUMNS) << " : "
              << padded(consoleName(test.description), DESCRIPTION_COLUMNS) << ": ";
}

}  // namespace

std::ostream& logLine() {
    // A negative indentLevel cast to size_t would ask for a huge string, hence the floor of 0.
    return std::clog << std::string(static_cast<std::size_t>(indentLevel > 0 ? indentLevel : 0), ' ');
}

const char* statusWord(TestStatus status) {
    switch (status) {
    case Pass:
        return "Pass";
    case Note:
        return "Note";
    case Warning:
        return "Warning";
    case Failed:
        return "Failed";
    }
    return "Unknown";
}

Test::Test(const std::string& testId, const std::string& testDescription)
    : id(testId), description(testDescription) {
    ++settings->tests;
    if (!settings->deferOutput) {
        writeHeader(*this);
    }
    // The new header ends the console line now, so an older spinner character must not be erased
    // any more.
    spinnerShown = false;
    checkRecursiveOption();
}

Test::Test(KeptCopy, const Test& ended)
    : comments(ended.comments), status(ended.status), id(ended.id), description(ended.description), kept(true) {}

Test::~Test() {
    // kept is tested first, so destroying keptResults neither reads settings nor stores copies of
    // copies. A test that ends below minReportStatus is not stored either.
    if (kept || status < settings->minReportStatus) {
        return;
    }
    try {
        keptResults.emplace_back(KeptCopy{}, *this);
        if (!settings->deferOutput) {
            if (spinnerShown) {
                std::cout << '\b';
            }
            print(false);
        }
    } catch (...) {
        // A destructor must not throw; the result is lost, the run goes on.
    }
}

void Test::setFailed() {
    // Failing after a warning moves the count: warnings 1 and failures 0 become 0 and 1. A second
    // call changes no counter.
    if (status == Warning) {
        --settings->warnings;
    }
    if (status != Failed) {
        ++settings->failures;
    }
    status = Failed;
}

void Test::setWarning() {
    if (status == Failed) {
        return;
    }
    if (status != Warning) {
        ++settings->warnings;
    }
    status = Warning;
}

void Test::setNote() {
    status = Note;
}

void Test::addComment(const char* format, ...) {
    char buffer[COMMENT_BUFFER];
    va_list args;
    va_start(args, format);
    int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // Overlong text is no error, it is just cut; after a real formatting error an empty comment is
    // added.
    if (written < 0) {
        buffer[0] = '\0';
    }
    comments.emplace_back(buffer);
}

void Test::print(bool withColumns) const {
    if (withColumns) {
        writeHeader(*this);
    }
    std::cout << statusWord(status) << '\n';
    for (const std::string& comment : comments) {
        std::cout << padded(" ", ID_COLUMNS) << " : " << consoleText(comment) << '\n';
    }
    if (!comments.empty()) {
        std::cout << '\n';
    }
    std::cout.flush();
}

void Test::checkRecursiveOption() {
    if (!settings->recursive) {
        return;
    }
    Properties& props = Props();
    std::string value = toLower(props.get(RECURSIVE_KEY, ""));
    if (value == "true" || value == "yes" || value == "1") {
        return;
    }
    setWarning();
    addComment("Option \"--recursive\" is specified, which conflicts with");
    addComment("the configuration %s", RECURSIVE_KEY);
    addComment("in tolvenor.conf. This option will override the configuration.");
    // Later tests read this value and return early, so the warning is given and counted once.
    props.put(RECURSIVE_KEY, "true");
}

}  // namespace vexo
