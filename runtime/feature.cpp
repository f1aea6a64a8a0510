#include "runtime/feature.h"

#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/names_markers.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"

namespace vexo {

bool msPamPrivEscalationFeatureEnabled()
{
    LoggerPtr logger = getLogger("util.feature");
    const std::string value = toLower(Props().get(PN::MICROSOFT_PAM_PRIVILEGE_ESCALATION_ENABLED, ""));
    const bool enabled = value == "true" || value == "yes" || value == "1";
    if (enabled) {
        VEXO_LOG(logger, Logger::TRACE, "Feature %s is enabled.", PRIVILEGE_ESCALATION_FEATURE.c_str());
    }
    return enabled;
}

}  // namespace vexo
