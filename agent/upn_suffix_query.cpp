// The Kerberos component takes the realm of a typed user name from the
// agent's UPN split; the agent sits above it, so the answer is installed
// when the program starts (an object linked with every program that links
// this component). Without an agent object the query says so.
#include "agent/adagent.h"
#include "krb5/aduser.h"

namespace {

// Without the dynamic-type check: its reference to the agent's type
// information would link the whole agent into programs that have none.
__attribute__((no_sanitize("vptr"))) bool agentUpnSuffix(const std::string& name, std::string& suffix)
{
    ADAgent* agent = ADAgent::current();
    if (agent == nullptr)
        return false;
    std::string account;
    suffix.clear();
    if (!agent->splitUpn(name, account, suffix, false))
        suffix.clear();
    return true;
}

struct Installer {
    Installer() { vexo::setUpnSuffixQuery(&agentUpnSuffix); }
};
const Installer installer;

}  // namespace
