#include "tests/support/source_dir.h"

#include "tests/support/build_paths.h"

#include <unistd.h>

namespace vexo::test {

std::string sourceDir() { return VEXO_SOURCE_DIR; }

std::vector<std::string> checkoutTrees()
{
    std::vector<std::string> trees = {sourceDir(), buildPath(".")};
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) != nullptr)
        trees.emplace_back(cwd);
    return trees;
}

}  // namespace vexo::test
