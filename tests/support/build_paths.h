// Paths of build products and source files for test programs. A test's
// object holds only the path inside its tree; the tree itself is added when
// the test runs, so objects compiled in one checkout serve another from the
// build cache. CMake writes the calls (vexo_test_paths in cmake/VexoBuild.cmake).
#pragma once

namespace vexo::test {

// The file or directory `relative` of this build tree ("." is the tree).
const char* buildPath(const char* relative);
// The file or directory `relative` of the source tree ("." is the tree).
const char* sourcePath(const char* relative);

}  // namespace vexo::test
