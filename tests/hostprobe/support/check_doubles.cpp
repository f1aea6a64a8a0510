/*
 * Backs the entry points of the check groups with one shared routine, act(), which logs the call,
 * builds the configured tests, runs the hook and then returns or throws. A test fills in behaviour
 * before the driver runs and reads calls afterwards, both through the one static object. That
 * object outlives a single test, so entries stay until somebody clears them.
 */
#include "tests/hostprobe/support/check_doubles.h"

#include <algorithm>
#include <stdexcept>

#include "hostprobe/check_groups.h"
#include "runtime/error_util.h"

namespace vexo::test {

CheckDoubles& checkDoubles() {
    static CheckDoubles doubles;
    return doubles;
}

bool CheckDoubles::called(const std::string& name) const {
    return std::find(calls.begin(), calls.end(), name) != calls.end();
}

namespace {

bool act(const char* name) {
    CheckDoubles& doubles = checkDoubles();
    doubles.calls.emplace_back(name);
    // operator[] adds a default entry for a name nobody configured: no tests, no hook, and a
    // return of true.
    const DoubleBehaviour& b = doubles.behaviour[name];
    for (const DoubleBehaviour::MadeTest& made : b.tests) {
        // Each Test is destroyed at the end of its pass, so all are finished before the hook runs
        // or an exception leaves.
        Test test(made.id, made.description);
        if (made.status == Failed) {
            test.setFailed();
        } else if (made.status == Warning) {
            test.setWarning();
        } else if (made.status == Note) {
            test.setNote();
        }
        for (const std::string& comment : made.comments) {
            // The text goes in as an argument, so a percent sign in it is not read as a format.
            test.addComment("%s", comment.c_str());
        }
    }
    if (b.hook) {
        b.hook();
    }
    switch (b.action) {
    case DoubleAction::Normal:
        return true;
    case DoubleAction::ReturnFalse:
        return false;
    case DoubleAction::ThrowBadData:
        throw BadDataException(__FILE__, __LINE__, b.text, 0);
    case DoubleAction::ThrowRuntime:
        throw std::runtime_error(b.text);
    case DoubleAction::ThrowInt:
        throw 7;
    }
    return true;
}

}  // namespace

}  // namespace vexo::test

namespace vexo {

void hostDiagnostics() {
    // The result is dropped here, so ReturnFalse looks the same as Normal.
    test::act("hostDiagnostics");
}
void runOsChecks() {
    test::act("runOsChecks");
}
void runNetCheckScript() {
    test::act("runNetCheckScript");
}
bool checkDnsHealth() {
    return test::act("checkDnsHealth");
}
bool checkServerOption() {
    return test::act("checkServerOption");
}
void checkSshVersion() {
    test::act("checkSshVersion");
}
void domainDiagnostics() {
    test::act("domainDiagnostics");
}

}  // namespace vexo
