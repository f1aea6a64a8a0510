// Doubles of hostprobe's check groups for the driver tests. Each entry point
// records its call, creates the tests it was given and then does what the
// test selected: return, return false, or throw.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "hostprobe/test_result.h"

namespace vexo::test {

enum class DoubleAction {
    Normal,       // return (true for the flag functions)
    ReturnFalse,  // flag functions only
    ThrowBadData, // vexo::BadDataException with `text`
    ThrowRuntime, // std::runtime_error with `text`
    ThrowInt,     // a plain int
};

struct DoubleBehaviour {
    // Tests created by the call: identifier, description, status, comments.
    struct MadeTest {
        std::string id;
        std::string description;
        TestStatus status = Pass;
        std::vector<std::string> comments;
    };
    std::vector<MadeTest> tests;
    DoubleAction action = DoubleAction::Normal;
    std::string text = "x";
    // Runs after the tests were made, before the action.
    std::function<void()> hook;
};

struct CheckDoubles {
    // Keyed by entry-point name: "hostDiagnostics", "runOsChecks",
    // "runNetCheckScript", "checkDnsHealth", "checkServerOption",
    // "checkSshVersion", "domainDiagnostics".
    std::map<std::string, DoubleBehaviour> behaviour;
    std::vector<std::string> calls;
    bool called(const std::string& name) const;
};

// The doubles' process-wide state.
CheckDoubles& checkDoubles();

}  // namespace vexo::test
