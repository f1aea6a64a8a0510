// The trust objects of one domain, for the network state's trust listing:
// the global catalog first, a controller of the domain when the global
// catalog cannot be reached.
#include "agent/adagent.h"

#include "binding/binding.h"
#include "discovery/directory_access.h"
#include "krb5/machine_ccache.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/properties.h"

namespace {

const vexo::LoggerPtr& domainInfoLogger()
{
    static const vexo::LoggerPtr logger = vexo::getLogger("base.adagent.domaininfo");
    return logger;
}

// "agentrix.ldap.trust.timeout": its leading number of seconds, 5 when unset.
long trustTimeout()
{
    return vexo::Props().getInt("agentrix.ldap.trust.timeout", 5);
}

}  // namespace

bool ADAgent::getDomainTrusts(const std::string& domain, const std::string& site, const std::string& filter,
                              const char* const* attrs, vexo::ADObjectList& out)
{
    const long timeout = trustTimeout();
    const vexo::LoggerPtr& logger = domainInfoLogger();
    VEXO_LOG(logger, vexo::Logger::DEBUG, "Searching %s site:%s for trust objects", domain.c_str(), site.c_str());

    const auto searchTrusts = [&](bool gc) {
        // No primary binding yet: the machine's credentials.
        const std::unique_ptr<vexo::DomainReader> binding =
            vexo::directoryAccess().openDomain(domain, vexo::getMachineCCacheName(), gc, site);
        binding->setSearchTimeout(timeout, 0);
        const vexo::ADObjectList found = binding->search(filter, "", attrs, 2, 0, false, false);
        if (!out)
            out = vexo::ADObjectList();
        if (found)
            out->insert(out->end(), found->begin(), found->end());
    };

    try {
        searchTrusts(true);
        return true;
    } catch (const VEXOException& first) {
        if (!isServerUnavailable(&first)) {
            VEXO_LOG(logger, vexo::Logger::INFO, "%s trust object may be invalid: %s ", domain.c_str(), first.what());
            return false;
        }
    }
    VEXO_LOG(logger, vexo::Logger::DEBUG, "Can't contact domain %s GC, trying DC", domain.c_str());
    try {
        searchTrusts(false);
        VEXO_LOG(logger, vexo::Logger::INFO,
                 "%s GC unavailable. Some forest and domain trust relationships may be unavailable", domain.c_str());
        return true;
    } catch (const VEXOException& second) {
        if (isServerUnavailable(&second))
            VEXO_LOG(logger, vexo::Logger::INFO,
                     "%s unavailable. Some forest and domain trust relationships may be unavailable", domain.c_str());
        else
            VEXO_LOG(logger, vexo::Logger::INFO, "%s trust object may be invalid: %s", domain.c_str(), second.what());
        return false;
    }
}
