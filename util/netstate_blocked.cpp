// Domain blocking, interim form: the names listed on
// "agentrix.excluded.domains" are blocked, compared without regard to case.
// The pattern rules (joined domain, local-only trust, black and white lists)
// replace this body without changing its callers.
#include "util/netstate.h"

#include "util/log.h"
#include "util/properties.h"
#include "util/string_util.h"

namespace vexo {

bool NetworkState::isDomainBlocked(const std::string& domain)
{
    static const LoggerPtr logger = getLogger("network.state");
    const std::string lower = toLower(domain);
    const auto list = Props().getValueList("agentrix.excluded.domains", "");
    for (const std::string& entry : *list) {
        if (toLower(entry) == lower) {
            VEXO_LOG(logger, Logger::DEBUG, "Domain blocked: %s (in black list)", lower.c_str());
            return true;
        }
    }
    return false;
}

}  // namespace vexo
