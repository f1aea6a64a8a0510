#include "runtime/configfiles.h"

namespace vexo {

bool defaultAutoEdit()
{
    return true;
}

}  // namespace vexo
