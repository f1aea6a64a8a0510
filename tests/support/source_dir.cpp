#include "tests/support/source_dir.h"

namespace vexo::test {

std::string sourceDir() { return VEXO_SOURCE_DIR; }

}  // namespace vexo::test
