// The agent of a command-line tool that already holds an authenticated
// binding: no settings files, no directory cache, the tool's credential
// cache. A unit of its own, so that programs that make no agent do not load
// the cache's store. Its failure goes to "cli.common".
#include "agent/adagent.h"

#include "binding/binding.h"
#include "cache/dbstore.h"
#include "cache/nocachemode.h"
#include "cache/vexocache.h"
#include "runtime/log.h"
#include "runtime/no_destructor.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"
#include "schema/sfuschema.h"

#include <memory>
#include <vector>

namespace {

// The stores and caches of the command-line agents: never opened, kept to
// the end of the process like the agent that points at them.
struct CliCaches {
    std::vector<std::unique_ptr<vexo::DBStore>> stores;
    std::vector<std::unique_ptr<vexo::VexoCache>> caches;
};

CliCaches& cliCaches()
{
    static vexo::NoDestructor<CliCaches> held;
    return held.get();
}

}  // namespace

void CreateCLIAgent(const std::shared_ptr<ADBind>& binding, const std::string& zoneName, const std::string& zone,
                    const std::string& schema, const std::string& credentialCache)
{
    const std::string prew2kHost = vexo::loadSettingOrDefault("prew2k.host", "");
    vexo::Properties& props = vexo::Props();
    props.put("kset.files.disabled", "true");
    if (!prew2kHost.empty())
        props.put("kset.prew2k.host", prew2kHost);
    else
        props.put("agentrix.krb5.send.netbios.name", "false");
    const std::string domainName = vexo::toLower(binding->getDomain());
    props.put("kset.site", binding->getSite());
    props.put("kset.domain", domainName);
    props.put("kset.zone", zone);
    props.put("kset.zonename", zoneName);
    props.put("kset.dc." + domainName, vexo::toLower(binding->getServer()));
    props.put("kset.schema", schema);
    if (schema == vexo::SCHEMA_SFU_3_0) {
        // The zone's NIS domain, read through the tool's binding.
        vexo::SFUSchema sfu(0, schema, zoneName, 1);
        sfu.setZoneGuid(zone, true);
        props.put("kset.sfudomain", sfu.getNisDomain(binding.get()));
    }
    props.put("agentrix.cache.disable", "true");
    vexo::NoCacheMode::reset();
    props.put("kq.enabled", "true");

    try {
        CliCaches& held = cliCaches();
        held.stores.push_back(std::make_unique<vexo::DBStore>());
        held.caches.push_back(std::make_unique<vexo::VexoCache>(held.stores.back().get()));
        vexo::VexoCache* cache = held.caches.back().get();
        ADAgent* agent = ADAgent::instance(true, false);
        agent->dcCache = cache;
        agent->gcCache = cache;
        agent->setCredentialCache(credentialCache);
        agent->daemonMode = false;
        agent->start();
        (void)agent->updateDomainInfoMap();
    } catch (const VEXOException& error) {
        VEXO_LOG(vexo::getLogger("cli.common"), vexo::Logger::WARN, "Agent creation failed: %s", error.what());
        throw;
    }
}
