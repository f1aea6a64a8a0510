// The agent object: construction, the process-wide instance and destruction.
#include "agent/adagent.h"

#include "cache/adcachebind.h"
#include "krb5/cred_store.h"
#include "krb5/machine_ccache.h"
#include "msrpc/ntlmdomainmap.h"
#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/shredder.h"

namespace {

// The stored agent. It is never destroyed: code running during exit may
// still ask for it.
ADAgent* storedAgent = nullptr;

const vexo::LoggerPtr& agentLogger()
{
    static const vexo::LoggerPtr logger = vexo::getLogger("base.adagent");
    return logger;
}

}  // namespace

ADAgent* ADAgent::instance(bool create, bool daemonMode)
{
    if (create && storedAgent == nullptr) {
        // A construction failure propagates and leaves no agent.
        auto made = std::make_unique<ADAgent>(daemonMode);
        storedAgent = made.release();
        vexo::setNetworkAgent(storedAgent);
        vexo::setCacheAgent(storedAgent);
        vexo::setHelperAgent(storedAgent);
    }
    return storedAgent;
}

ADAgent::ADAgent(bool daemonModeArg)
    : forest(vexo::loadSettingOrDefault("forest", "")),
      ntlmDomainMap(std::make_unique<vexo::NtlmDomainMap>(agentLogger())),
      domainInfo(),
      daemonMode(daemonModeArg),
      credStore(std::make_unique<vexo::CredStore>(
          vexo::Props().getTime(vexo::PN::AGENTRIX_TRANSIENT_CRED_EXPIRATION, 's', 60)))
{
    // A TGT that ended a second ago: the first check finds it stale.
    tgtEndTime = getTOD() - 1;
    // The machine principal is named when credentials are first acquired:
    // a host that is not joined yet can still make its agent.
    if (daemonMode)
        machineCCache = vexo::getMachineCCacheName();
}

void ADAgent::shutdown()
{
    VEXO_LOG(agentLogger(), vexo::Logger::INFO, "%s", "agent shutting down");
    shuttingDown = true;
}

ADAgent::~ADAgent()
{
    if (storedAgent == this) {
        storedAgent = nullptr;
        vexo::setNetworkAgent(nullptr);
        vexo::setCacheAgent(nullptr);
        vexo::setHelperAgent(nullptr);
    }
    // The bindings share the agent's Kerberos context: they go first.
    vexo::Lock lock(bindingsMutex);
    dcBinding = nullptr;
    gcBinding = nullptr;
    bindings.clear();
}
