// The two ways out of the agent's PAC update: the joined domain's
// controller checks a PAC's signatures (NetLogonValidatePac over the cached
// NETLOGON channel), and the changed attributes are merged into the object
// cache (VexoCache::storeUpdateAttrs). A test may put others in force.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "adobject/adobject.h"

namespace vexo {

class VexoCache;

// The controller's status for the verification message; 0 when valid.
using PacCheck = uint32_t (*)(const std::string& domain, const std::string& message);

// The check in force.
uint32_t checkPacAtController(const std::string& domain, const std::string& message);
// Puts check in force (null: NetLogonValidatePac again); the previous one.
PacCheck setPacCheck(PacCheck check);

// Merges the named attributes of user into cache.
using PacMerge = void (*)(VexoCache& cache, ADObject& user, const std::vector<std::string>& names,
                          bool updateOnly);

// The merge in force.
void mergePacUpdate(VexoCache& cache, ADObject& user, const std::vector<std::string>& names, bool updateOnly);
// Puts merge in force (null: storeUpdateAttrs again); the previous one.
PacMerge setPacMerge(PacMerge merge);

}  // namespace vexo
