// The zone accounts into a reload's fresh maps. Until the zones' local
// accounts are read, no search marker exists and nothing is added. This
// unit holds these two operations alone, so that they are replaced as a
// whole.
#include "localacct/handler.h"
#include "runtime/log.h"

namespace vexo {

void LocalAccountHandler::addUsers2Maps(UserMap&, UserMap&, GroupMap&, GroupMap&, LocalRoleAssignments&)
{
    VEXO_LOG(getLogger("base.lah"), Logger::DEBUG, "Local user search marker not found");
}

void LocalAccountHandler::addGroups2Maps(GroupMap&, GroupMap&)
{
    VEXO_LOG(getLogger("base.lah"), Logger::DEBUG, "Local group search marker not found");
}

}  // namespace vexo
