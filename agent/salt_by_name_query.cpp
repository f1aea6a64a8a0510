// The Kerberos component's salt look-up calculates a salt from the
// account's directory object when the KDC gives none; the agent sits above
// it, so the calculation is installed when the program starts (an object
// linked with every program that links this component). Without an agent
// object the calculated salt is empty.
#include "agent/adagent.h"
#include "krb5/aduser.h"

namespace {

// A virtual call: a direct reference would link the user lookups (and the
// cache's store) into programs that make no agent.
__attribute__((no_sanitize("vptr"))) std::string agentSaltByName(const std::string& name)
{
    ADAgent* agent = ADAgent::current();
    return agent != nullptr ? agent->saltByName(name) : std::string();
}

struct Installer {
    Installer() { vexo::setSaltByNameCalculation(&agentSaltByName); }
};
const Installer installer;

}  // namespace
