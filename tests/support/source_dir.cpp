/*
 * Resolves the source tree on each call, so a change of the environment variable also moves what
 * checkoutTrees() and inCheckout() answer.
 */
#include "tests/support/source_dir.h"

#include "tests/support/build_paths.h"
#include "tests/support/kept_trees.h"

#include <algorithm>
#include <cstdlib>

namespace vexo::test {

std::string sourceDir()
{
    const char* other = std::getenv("VEXO_TEST_SOURCE_DIR");
    // A variable set to nothing counts as unset.
    return other != nullptr && *other != '\0' ? other : VEXO_SOURCE_DIR;
}

std::vector<std::string> checkoutTrees() { return {sourceDir(), buildPath(".")}; }

bool inCheckout(const std::string& path)
{
    const std::vector<std::string> trees = checkoutTrees();
    return std::any_of(trees.begin(), trees.end(),
                       [&](const std::string& tree) { return liesWithinResolved(path, tree); });
}

}  // namespace vexo::test
