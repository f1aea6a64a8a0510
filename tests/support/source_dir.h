// Where the source tree is, for tests that read files from it (fixtures,
// scripts). Compiled into the support library alone, so that no test file's
// object depends on the checkout's path.
#pragma once

#include <string>

namespace vexo::test {

std::string sourceDir();

}  // namespace vexo::test
