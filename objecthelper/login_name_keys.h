// What the user and group helpers share about login names: the setting of
// the preferred domains and the prefixes of the name index's keys.
#pragma once

namespace vexo::objecthelper_detail {

inline constexpr const char* PREFERRED_DOMAINS_KEY = "agentrix.preferred.login.domains";
inline constexpr const char* SAM_PREFIX = "~:SAM:";
inline constexpr const char* UPN_PREFIX = "~:UPN:";

}  // namespace vexo::objecthelper_detail
