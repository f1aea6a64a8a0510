// Keeping the agent's bindings useful over time: site load balancing
// (refreshBindings), the ageing pass that closes idle bindings and
// reconnects disconnected ones (ageBindings), the timed event that runs it
// and the credential renewal task it queues. Channel "base.adagent".
#include "agent/adagent.h"
#include "agent/adagent_internal.h"
#include "agent/agent_kerberos_ops.h"
#include "agent/bg_krb5_cred_renew.h"
#include "agent/krb5renew.h"

#include "binding/ldapbind.h"
#include "cache/adcachebind.h"
#include "discovery/dcinfo.h"
#include "discovery/netstate.h"
#include "krb5/krb5conf_edit.h"
#include "net/findsrv.h"
#include "runtime/log.h"
#include "runtime/osutil.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/timequeue.h"
#include "runtime/ulkexcept.h"

#include <strings.h>

#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

const vexo::LoggerPtr& refreshLogger()
{
    static const vexo::LoggerPtr logger = vexo::getLogger("base.adagent");
    return logger;
}

using vexo::agent_detail::ClonedContext;

using BindingCopy = std::vector<std::pair<std::string, ADCacheBinding*>>;
// Domain -> the controllers chosen for it in one pass.
using SwitchedControllers = std::map<std::string, std::vector<std::string>>;

const char* const kUpdateKrb5ConfKey = "agentrix.dc.switch.update.krb5.conf";

// krb5.conf names the controllers that a pass chose.
void updateKrb5ConfFor(const std::string& domain, const SwitchedControllers& switched)
{
    if (switched.empty() || !vexo::Props().getBool(kUpdateKrb5ConfKey, true))
        return;
    vexo::updateKrb5Conf(vexo::joinedHostName(), domain, "", vexo::DomainSiteList(), nullptr, &switched);
}

// The first controller of the domain for the service; "" when none.
std::string firstController(const std::string& domain, int serviceType)
{
    vexo::SrvEntryList list;
    try {
        vexo::NetworkState::getDCsForDomain(domain, serviceType, list, 8, false);
    } catch (const VEXOException& error) {
        VEXO_LOG(refreshLogger(), vexo::Logger::DEBUG, "getDCsForDomain failed : %s", error.what());
    }
    return list.empty() ? std::string() : list.front().host;
}

}  // namespace

namespace vexo {

void BGKrb5CredRenew::run()
{
    ADAgent* agent = ADAgent::instance(false, false);
    if (agent == nullptr)
        return;
    const ClonedContext context(agent->krbContext.clone());
    (void)renewKrb5Credentials(context.get(), "");
}

bool BGKrb5CredRenew::isDeDupable() { return true; }

std::string BGKrb5CredRenew::getID() { return id; }

}  // namespace vexo

namespace {

BindingCopy copyBindings(ADAgent& agent)
{
    BindingCopy copy;
    vexo::Lock lock(agent.bindingsMutex);
    for (const auto& [key, binding] : agent.bindings)
        copy.emplace_back(key, binding.get());
    return copy;
}

}  // namespace

bool ADAgent::refreshBindings()
{
    // A paged search keeps the binding it started on.
    if (vexo::PagedObjectListImpl::activeSearches() > 0)
        return true;
    const BindingCopy copy = copyBindings(*this);
    bool fastReschedule = false;
    SwitchedControllers switched;
    for (const auto& [key, binding] : copy) {
        if (shuttingDown.load())
            break;
        std::unique_ptr<ADBinding> made;
        std::string newDC;
        try {
            const std::string server = binding->getServer();
            const std::string bindingDomain = binding->getDomain();
            if (!binding->isConnected() || server.empty())
                continue;
            const vexo::DCInfoPtr info = vexo::NetworkState::getDCInfo(server, true);
            if (!info) {
                VEXO_LOG(refreshLogger(), vexo::Logger::DEBUG, "RB: No DC Info for %s", server.c_str());
                continue;
            }
            if ((info->flags & vexo::DCInfo::FLAG_CLOSEST) != 0 && !forceRefreshBinding(binding)) {
                VEXO_LOG(refreshLogger(), vexo::Logger::TRACE, "RB: DC %s is in our site", server.c_str());
                continue;
            }
            const bool gc = binding->isGC();
            newDC = getBestLocalSiteDC(bindingDomain, gc);
            if (newDC.empty()) {
                VEXO_LOG(refreshLogger(), vexo::Logger::TRACE, "RB: no live DCs in local site for domain %s",
                         bindingDomain.c_str());
                continue;
            }
            made = vexo::agentKerberosOps().makeBinding(bindingDomain, binding->getCacheName(),
                                                        binding->getKerberosContext(), gc, newDC, "");
            made->connect(newDC, "", false);
            if ((strcasecmp(bindingDomain.c_str(), domain.c_str()) == 0 || gc) &&
                !isComputerAccountEnabled(made.get())) {
                made.reset();
                VEXO_LOG(refreshLogger(), vexo::Logger::DEBUG, "RB: Cannot see our computer object yet on: %s",
                         newDC.c_str());
                continue;
            }
            const int active = vexo::PagedObjectListImpl::activeSearches();
            if (active > 0) {
                made.reset();
                VEXO_LOG(refreshLogger(), vexo::Logger::DEBUG,
                         "deferring switch for %s from %s to %s - %d active searches\n", bindingDomain.c_str(),
                         server.c_str(), newDC.c_str(), active);
                fastReschedule = true;
                break;
            }
            VEXO_LOG(refreshLogger(), vexo::Logger::INFO, "RB: Switch to DC in local site: domain=%s, currDC=%s newDC=%s",
                     bindingDomain.c_str(), server.c_str(), newDC.c_str());
            binding->setBinding(std::move(made));
            if (!gc) {
                switched[bindingDomain].push_back(newDC);
                vexo::NetworkState::saveDomainDC(bindingDomain, newDC);
            }
        } catch (const KerberosException& error) {
            made.reset();
            if (error.rc() == static_cast<long>(KRB5KRB_AP_ERR_SKEW)) {
                VEXO_LOG(refreshLogger(), vexo::Logger::WARN,
                         "RB: Fail to switch to DC in local site due to clock skew too great between this machine and "
                         "the DC(%s). Please enable NTP or synchronize this system's time to the domain controller.",
                         newDC.c_str());
            } else {
                VEXO_LOG(refreshLogger(), vexo::Logger::DEBUG, "RB caught kerberos exception: %s, rc: %d. Continuing...",
                         error.what(), static_cast<int>(error.rc()));
            }
        } catch (const VEXOException& error) {
            made.reset();
            VEXO_LOG(refreshLogger(), vexo::Logger::DEBUG, "RB caught exception: %s. Continuing...", error.what());
        }
    }
    const std::string preferred = vexo::NetworkState::getPreferredSite(domain);
    if (!preferred.empty() && preferred != getSite()) {
        {
            vexo::Lock lock(stateMutex);
            site = preferred;
        }
        const std::string subnetSite = vexo::NetworkState::getSiteForDomain(domain);
        if (!subnetSite.empty())
            updateSiteInfo2ComputerObject(preferred, subnetSite);
    }
    updateKrb5ConfFor(domain, switched);
    VEXO_LOG(refreshLogger(), vexo::Logger::DEBUG, "ADAgent::refreshBindings -- ending (fastReschedule = %s)",
             fastReschedule ? " true" : "false");
    return fastReschedule;
}

void ADAgent::ageBindings()
{
    if (dcBinding != nullptr && dcBinding->isHealthy()) {
        try {
            getInitCreds(true, false, reacquireTGT.load());
        } catch (const std::exception& error) {
            VEXO_LOG(refreshLogger(), vexo::Logger::DEBUG, "Unable to refresh computer credentials: %s",
                     error.what());
        }
    }
    const BindingCopy copy = copyBindings(*this);
    SwitchedControllers switched;
    std::vector<std::string> reconnected;
    for (const auto& [key, binding] : copy) {
        if (shuttingDown.load())
            break;
        if (binding->isGC())
            continue;
        binding->age();
        if (binding->isHealthy())
            continue;
        std::string server;
        if (!binding->allowDCFailover()) {
            server = binding->getServer();
            VEXO_LOG(refreshLogger(), vexo::Logger::DEBUG, "Try reconnect to the same DC: %s", server.c_str());
        } else {
            server = firstController(binding->getDomain(), vexo::SERVICE_LDAP);
            getInitCreds(false, false, reacquireTGT.load());
            if (server.empty())
                continue;
        }
        {
            vexo::Lock lock(binding->operationLock());
            binding->tryReconnect(server, "");
            // A controller that cannot see the computer object yet is of
            // no use to the machine.
            if (binding == dcBinding && binding->isConnected() && !isComputerAccountEnabled(binding))
                binding->unexpectedDisconnect("machine not synced");
        }
        if (binding->isConnected()) {
            const std::string bindingDomain = binding->getDomain();
            VEXO_LOG(refreshLogger(), vexo::Logger::DEBUG, "Domain %s switched from disconnected to connected!",
                     bindingDomain.c_str());
            reconnected.push_back(bindingDomain);
            switched[bindingDomain].push_back(binding->getServer());
            if (binding == dcBinding)
                onConnect();
        }
    }
    for (const auto& [key, binding] : copy) {
        if (shuttingDown.load())
            break;
        if (!binding->isGC())
            continue;
        binding->age();
        if (binding->isHealthy())
            continue;
        const std::string forestName = getForest();
        VEXO_LOG(refreshLogger(), vexo::Logger::DEBUG, "ageBindings: ServiceType::GC uses forest name %s",
                 forestName.c_str());
        std::string server;
        if (!binding->allowDCFailover()) {
            server = binding->getServer();
            VEXO_LOG(refreshLogger(), vexo::Logger::DEBUG, "Try reconnect to the same GC: %s", server.c_str());
        } else {
            server = firstController(forestName, vexo::SERVICE_GC);
            getInitCreds(false, false, reacquireTGT.load());
            if (server.empty())
                continue;
        }
        vexo::Lock lock(binding->operationLock());
        binding->tryReconnect(server, "");
        if (binding == gcBinding && binding->isConnected())
            vexo::saveSetting("globalcatalog", server, 1, 1, 1);
    }
    updateKrb5ConfFor(domain, switched);
    if (dcBinding != nullptr && dcBinding->isHealthy() && !reconnected.empty()) {
        if (vexo::TimeQueue* queue = vexo::getTimeQueue("bg-SECOND", false, 0)) {
            try {
                queue->post(std::make_shared<vexo::BGKrb5CredRenew>());
                VEXO_LOG(refreshLogger(), vexo::Logger::DEBUG, "%s", "Posted Kerberos credential renewal task to runQueue.");
            } catch (const std::exception& error) {
                VEXO_LOG(refreshLogger(), vexo::Logger::DEBUG, "Cannot post Kerberos credential renewal task: %s",
                         error.what());
            }
        }
    }
}

void TimeWorkerAgeBindings(void* /*argument*/)
{
    ADAgent* agent = ADAgent::instance(false, false);
    if (agent == nullptr)
        return;
    VEXO_LOG(refreshLogger(), vexo::Logger::DEBUG, "%s", "Starting ageBindings...");
    try {
        agent->ageBindings();
    } catch (const KerberosException& error) {
        if (error.rc() == static_cast<long>(KRB5KRB_AP_ERR_SKEW)) {
            const std::string server = agent->dcBinding != nullptr ? agent->dcBinding->getServer() : std::string();
            VEXO_LOG(refreshLogger(), vexo::Logger::WARN,
                     "Couldn't age bindings due to clock skew too great between this machine and the current DC(%s). "
                     "Please enable NTP or synchronize this system's time to the domain controller.",
                     server.c_str());
        } else {
            VEXO_LOG(refreshLogger(), vexo::Logger::DEBUG, "Couldn't age bindings. caught kerberos exception: %s, rc: %d",
                     error.what(), static_cast<int>(error.rc()));
        }
    } catch (const std::exception& error) {
        VEXO_LOG(refreshLogger(), vexo::Logger::DEBUG, "Couldn't age bindings.  Probably disconnected: %s",
                 error.what());
    }
    VEXO_LOG(refreshLogger(), vexo::Logger::DEBUG, "%s", "Finished ageBindings");
}

bool scheduleAgeBindings(long interval)
{
    if (interval > 0)
        return vexo::postEvent("TimeWorkerAgeBindings", interval, TimeWorkerAgeBindings, nullptr, false, true,
                               "bg-MAIN");
    return vexo::postEvent("FastAgeBindings", 0, TimeWorkerAgeBindings, nullptr, false, false, "bg-MAIN");
}
