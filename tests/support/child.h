// Runs a test body in a forked child, so that process-wide state (the
// settings cache, the configuration, the logger registry) starts pristine
// and whatever the body changes dies with the child.
#pragma once

#include <functional>

namespace vexo::test {

// Runs `body` in a forked child and waits for it. GoogleTest failures
// recorded in the child, an exception escaping it or an abnormal end fail
// the calling test; a GTEST_SKIP in the child skips it. `what` names the
// child in messages.
void runInChild(const std::function<void()>& body, const char* what = "child");

// The child's side of runInChild, for callers that fork themselves: runs
// the body and ends the process with the status runInChild reads.
[[noreturn]] void finishChild(const std::function<void()>& body);

// The parent's side: waits for `pid` and turns its status into a failure
// or a skip of the current test. `what` names the child in messages.
void awaitChild(int pid, const char* what);

}  // namespace vexo::test
