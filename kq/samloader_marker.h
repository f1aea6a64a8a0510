// The computer-role search marker and the pieces of the computer-role
// search that tests check on their own (channel "sam.loader.marker" for
// the load's progress lines).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "cache/cacheops.h"
#include "runtime/log.h"

class ADBind;

namespace vexo::sam {

// The marker's key in the marker helper.
inline constexpr const char* kComputerRoleMarkerKey = "SamLoaderGroupForComputerRoles";

// "sam.loader.marker".
const LoggerPtr& markerLogger();

// A new marker object with its fixed attributes.
ADObject initMarkerObject();
// The items with separator between consecutive ones.
std::string joinStrings(const std::vector<std::string>& items, const std::string& separator);
// "agentrix.kq.load.computerrole.algorithm": 0, 1 or 2 (empty or above 2: 2).
int computerRoleAlgorithm();
// The filter for computer-role scopes; fills names (lower-cased
// "sAMAccountName@DOMAIN" -> SID text) with algorithms 1 and 2.
std::string computerRoleScopeFilter(ADObject& computer, CacheOps cacheOps, int algorithm,
                                    std::map<std::string, std::string>& names);

// The computer role's scope object below the zone's store; the empty handle
// when there is none. NotFoundException "store not found for zone %s".
ADObject SearchComputerRole(ADBind& binding, const std::string& zoneDN, const std::string& roleName);
// Adds principal to the group the computer role names.
void AddPrincipalToComputerRole(ADBind& binding, ADObject& role, ADObject& principal);

}  // namespace vexo::sam
