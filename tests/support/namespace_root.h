// Root's powers over the caller's own files, whoever the caller is.
#pragma once

#include <functional>

namespace vexo::test {

// Runs `body` in a forked child that is root of a user namespace of its
// own, the caller's uid and gid mapped to 0 (and nothing else mapped):
// geteuid() is 0 there, so code that acts only for root takes its root
// path, and the body may change the owner and mode of what the caller owns,
// while every other file of the machine stays as far out of reach as it is
// for the caller. A unit test that needs root's powers thus runs alike for
// root and for an ordinary user. Results as runInChild; a kernel that
// refuses the namespace fails the test, naming the call.
void runAsNamespaceRoot(const std::function<void()>& body);

}  // namespace vexo::test
