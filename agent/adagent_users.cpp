// The agent's view of local users: who is logged in.
#include "agent/adagent.h"
#include "agent/nss_users.h"

std::set<std::string> ADAgent::getLoggedInUsers()
{
    return vexo::currentUserNames();
}
