// The Kerberos component's enctype choice asks the agent for a domain's
// functional level; the agent sits above it, so the answer is installed
// when the program starts (an object linked with every program that links
// this component).
#include "agent/adagent.h"
#include "krb5/krb5conf.h"

namespace {

struct Installer {
    Installer() { vexo::setDomainLevelPreW2K8Query(&ADAgent::DomainLevelIsPreW2K8); }
};
const Installer installer;

}  // namespace
