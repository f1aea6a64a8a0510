// The front's answers to the questions that components below the store
// ask through objecthelper/sam_hooks.h; the start-up object installs them.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "adobject/adobject.h"

namespace vexo::sam::front {

bool Enabled();
bool IsSandBoxed(ADObject& user, bool requireRsh);
int64_t NextCutoff(ADObject& user, bool populating);
bool GetSysRights(ADObject& user, uint32_t& rights, bool& visible, bool useSummary);
void GetAssignments(std::set<std::string>& groups, std::set<std::string>& users, std::set<std::string>& localGroups,
                    bool& allUsers, bool visibleOnly);

}  // namespace vexo::sam::front
