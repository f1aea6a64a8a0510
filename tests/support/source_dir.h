// Where the source tree is, for tests that read files from it (fixtures,
// scripts). Compiled into the support library alone, so that no test file's
// object depends on the checkout's path.
#pragma once

#include <string>
#include <vector>

namespace vexo::test {

// VEXO_TEST_SOURCE_DIR, when set, stands for it: the sandbox's own tests
// start a test program as if its checkout stood where it must be refused.
std::string sourceDir();

// What of the checkout a test may read or write wherever it stands: the
// source tree and this build tree (the trees that a mount over a directory
// holding them must keep; see kept_trees.h).
std::vector<std::string> checkoutTrees();

// Whether `path` lies in one of checkoutTrees(), by the paths written or
// by those the links along them lead to.
bool inCheckout(const std::string& path);

}  // namespace vexo::test
