// Interim controller lookup: nothing is cached and nothing is probed yet, so
// every lookup answers "not known". The controller cache replaces this body.
#include "util/log.h"
#include "util/netstate.h"

namespace vexo {

DCInfoPtr NetworkState::getDCInfo(const std::string& name, bool sync)
{
    VEXO_LOG(getLogger("network.state"), Logger::TRACE, "NST: getDCInfo: %s (sync=%d)", name.c_str(),
             sync ? 1 : 0);
    return DCInfoPtr();
}

}  // namespace vexo
