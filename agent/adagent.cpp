// The agent object: construction, the process-wide instance, shutdown and
// destruction, and the copies of the texts that other threads read.
#include "agent/adagent.h"

#include "agent/adagent_internal.h"
#include "cache/adcachebind.h"
#include "krb5/adhelpers.h"
#include "krb5/cred_store.h"
#include "krb5/krb5conf.h"
#include "krb5/krb5ext/krb5ext.h"
#include "krb5/machine_ccache.h"
#include "msrpc/ntlmdomainmap.h"
#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/no_destructor.h"
#include "runtime/properties.h"
#include "runtime/random_util.h"
#include "runtime/setting.h"
#include "runtime/shredder.h"
#include "runtime/ulkexcept.h"

#include <vector>

// adagent_current.cpp
void storeAgent(ADAgent* agent);
// adagent_rpc.cpp
void installRpcAgent(bool installed);

namespace {

using vexo::agent_detail::agentLogger;


// Overwrites every character before the text is released.
using vexo::agent_detail::wipe;

// {88ec80b2-06c7-589b-bf76-37908bfe0123}, in the byte order of name-based
// UUIDs.
const char* const kForeignObjectNamespace = "88ec80b206c7589bbf7637908bfe0123";

}  // namespace

namespace vexo {

PwdChangeRecord::PwdChangeRecord() = default;

// A change still waiting for its verification holds a context and
// credentials of its own.
PwdChangeRecord::~PwdChangeRecord()
{
    wipe(newPassword);
    releaseKerberos();
}

std::shared_ptr<Shredder>& gicCallbackData()
{
    static NoDestructor<std::shared_ptr<Shredder>> data;
    return data.get();
}

}  // namespace vexo

ADAgent* ADAgent::instance(bool create, bool daemonMode)
{
    if (create && current() == nullptr) {
        // A construction failure propagates and leaves no agent.
        auto made = std::make_unique<ADAgent>(daemonMode);
        ADAgent* stored = made.release();
        storeAgent(stored);
        vexo::setNetworkAgent(stored);
        vexo::setCacheAgent(stored);
        vexo::setHelperAgent(stored);
        installRpcAgent(true);
    }
    return current();
}

ADAgent::ADAgent(bool daemonModeArg)
    : forest(vexo::loadSettingOrDefault("forest", "")),
      foreignObjectNamespace(std::string(kForeignObjectNamespace))
{
    // A TGT that ended a second ago: the first check finds it stale.
    tgtEndTime = getTOD() - 1;
    {
        std::string key = vexo::Generate(256);
        userAuthKey.assign(key.data(), key.size());
        wipe(key);
    }
    ntlmDomainMap = std::make_unique<vexo::NtlmDomainMap>(agentLogger());
    if (daemonModeArg) {
        machinePrincipal = vexo::getMachinePrincipalName();
        machineCCache = vexo::getMachineCCacheName();
    }
    credStore = std::make_unique<vexo::CredStore>(
        vexo::Props().getTime(vexo::PN::AGENTRIX_TRANSIENT_CRED_EXPIRATION, 's', 60));
    daemonMode = daemonModeArg;

    // One more slot than the library has encryption types, for the end mark.
    const int slots = krb5_max_enctypes() + 1;
    std::vector<int32_t> enctypes(static_cast<std::size_t>(slots), 0);
    const int count = vexo::getKrb5EncList(enctypes.data(), slots, "");
    std::vector<krb5_enctype> list(static_cast<std::size_t>(slots), 0);
    for (int i = 0; i < count && i + 1 < slots; ++i)
        list[static_cast<std::size_t>(i)] = enctypes[static_cast<std::size_t>(i)];
    const krb5_error_code code = krb5_set_default_tgs_enctypes(krbContext.get(), list.data());
    if (code != 0)
        throw KerberosException(code, vexo::krb5ErrorText(code, "set default tgs enctypes"), __FILE__, __LINE__);
}

void ADAgent::shutdown()
{
    VEXO_LOG(agentLogger(), vexo::Logger::INFO, "%s", "agent shutting down");
    shuttingDown = true;
}

ADAgent::~ADAgent()
{
    if (current() == this) {
        storeAgent(nullptr);
        vexo::setNetworkAgent(nullptr);
        vexo::setCacheAgent(nullptr);
        vexo::setHelperAgent(nullptr);
        installRpcAgent(false);
    }
    VEXO_LOG(agentLogger(), vexo::Logger::INFO, "%s", "===Agent shutting down===");
    {
        // The bindings share the agent's Kerberos context: they go first.
        vexo::Lock lock(bindingsMutex);
        dcBinding = nullptr;
        gcBinding = nullptr;
        bindings.clear();
    }
    ntlmDomainMap.reset();
    credStore.reset();
    VEXO_LOG(agentLogger(), vexo::Logger::INFO, "%s", "===Agent shut down===");
    vexo::Lock lock(userAuthInfoMutex);
    wipe(userAuthKey);
}

std::string ADAgent::getZoneGuid() const
{
    vexo::Lock lock(stateMutex);
    return zone;
}

std::string ADAgent::getSite() const
{
    vexo::Lock lock(stateMutex);
    return site;
}

std::string ADAgent::getForest() const
{
    vexo::Lock lock(stateMutex);
    return forest;
}

vexo::Guid ADAgent::getComputerGuid() const
{
    vexo::Lock lock(stateMutex);
    return computerGuid;
}

vexo::SID ADAgent::getDomainSid() const
{
    vexo::Lock lock(stateMutex);
    return domainSid;
}

std::string ADAgent::getNote()
{
    vexo::Lock lock(noteMutex);
    return note;
}

void ADAgent::setNote(const std::string& text)
{
    vexo::Lock lock(noteMutex);
    note = text;
}
