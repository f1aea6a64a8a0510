// Linked into unit-test programs whose code saves settings: their settings
// go to a directory of the program's own, never the host's data directory
// (whose creation would also let other programs' tests open the real index
// files there).
#include "runtime/setting.h"
#include "tests/support/netenv.h"

namespace {

struct PrivateDataDir {
    vexo::test::ScratchDir dir{"unit-settings"};
    PrivateDataDir() { vexo::chgDataDir(dir.path() + "/"); }
};

const PrivateDataDir privateDataDir;

}  // namespace
