#include "discovery/netstate_checks.h"

#include "discovery/network_agent.h"
#include "runtime/log.h"
#include "discovery/netstate.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"

#include <list>

namespace vexo {

namespace {


std::list<std::string> configuredList(const std::string& key)
{
    const auto values = Props().getValueList(key, "");
    return values ? std::list<std::string>(values->begin(), values->end()) : std::list<std::string>();
}

struct Requirement {
    uint32_t flag;
    const char* missing;
};

// The flag a service type needs; none for an unknown type.
const Requirement* requirementOf(int serviceType)
{
    static const Requirement kLdap{DCInfo::FLAG_LDAP, "skipping not LDAP Server"};
    static const Requirement kGc{DCInfo::FLAG_GC, "skipping not GC"};
    static const Requirement kKdc{DCInfo::FLAG_KDC, "skipping not KDC"};
    static const Requirement kNtp{DCInfo::FLAG_TIMESERV, "skipping not (NTP) Time Server"};
    switch (serviceType) {
    case SERVICE_LDAP:
    case SERVICE_SMB:
        return &kLdap;
    case SERVICE_GC:
        return &kGc;
    case SERVICE_KDC:
    case SERVICE_KPASSWD:
        return &kKdc;
    case SERVICE_NTP:
        return &kNtp;
    default:
        return nullptr;
    }
}

}  // namespace

bool CheckServiceType(int serviceType, const DCInfo& info, bool writable)
{
    if (const Requirement* need = requirementOf(serviceType); need != nullptr && (info.flags & need->flag) == 0) {
        VEXO_LOG(networkStateLogger(), Logger::TRACE, "%s", need->missing);
        return false;
    }
    if (!writable || (info.flags & DCInfo::FLAG_WRITABLE) != 0)
        return true;
    VEXO_LOG(networkStateLogger(), Logger::TRACE, "%s", "skipping not writable");
    return false;
}

bool CheckServicePort(int serviceType, const DCInfo& info)
{
    if ((info.blockedServices & serviceBit(serviceType)) == 0)
        return true;
    VEXO_LOG(networkStateLogger(), Logger::DEBUG, "Skipping %s because of blocked ports: %s", info.name.c_str(),
             blockedServicesText(info).c_str());
    return false;
}

bool CheckGoodService(int serviceType, const DCInfo& info, bool writable)
{
    const std::string& domain = info.domain;
    if (isMitRealm(domain)) {
        if (serviceType == SERVICE_KDC || serviceType == SERVICE_KPASSWD)
            return CheckServicePort(serviceType, info);
        VEXO_LOG(networkStateLogger(), Logger::DEBUG, "ServiceType: %s not supported for MIT Realm: %s",
                 serviceTypeName(serviceType).c_str(), domain.c_str());
        return false;
    }
    auto type = [&](int t) { return CheckServiceType(t, info, writable); };
    auto port = [&](int t) { return CheckServicePort(t, info); };
    auto kerberos = [&] { return type(SERVICE_KDC) && port(SERVICE_KDC) && port(SERVICE_KPASSWD); };
    switch (serviceType) {
    case SERVICE_LDAP:
        return type(SERVICE_LDAP) && port(SERVICE_LDAP) && kerberos();
    case SERVICE_GC:
        return type(SERVICE_GC) && type(SERVICE_KDC) && port(SERVICE_GC) && port(SERVICE_KDC) &&
               port(SERVICE_KPASSWD);
    case SERVICE_KDC:
    case SERVICE_KPASSWD:
        if (isDirectoryDomain(domain) && !(type(SERVICE_LDAP) && port(SERVICE_LDAP)))
            return false;
        return kerberos();
    case SERVICE_SMB:
        if (isDirectoryDomain(domain) && !port(SERVICE_LDAP))
            return false;
        return type(SERVICE_SMB) && type(SERVICE_KDC) && port(SERVICE_SMB) && port(SERVICE_KDC) &&
               port(SERVICE_KPASSWD);
    case SERVICE_NTP:
        return type(SERVICE_NTP) && port(SERVICE_NTP);
    default:
        return false;
    }
}

bool CheckGoodService(int serviceType, const DCInfoPtr& info, bool writable)
{
    return info && CheckGoodService(serviceType, *info, writable);
}

bool isMitRealm(const std::string& domain)
{
    NetworkAgent* agent = networkAgent();
    return agent != nullptr && agent->isMitRealm(domain);
}

bool isOutBoundTrust(const std::string& domain)
{
    NetworkAgent* agent = networkAgent();
    if (agent == nullptr)
        return false;
    const bool outbound = agent->isOutboundOnlyTrust(domain, false);
    VEXO_LOG(networkStateLogger(), Logger::TRACE, "domain  %s is %s outBound Trust", domain.c_str(), outbound ? "" : "not");
    return outbound;
}

bool isDirectoryDomain(const std::string& domain)
{
    NetworkAgent* agent = networkAgent();
    return agent == nullptr || (!agent->isMitRealm(domain) && !agent->isOutboundOnlyTrust(domain, false));
}

bool NetworkState::isDomainBlocked(const std::string& domain)
{
    const std::string lower = toLower(domain);
    if (lower == joinedDomain())
        return false;
    if (Props().getBool("agentrix.ldap.trust.local.domain.only", false)) {
        VEXO_LOG(networkStateLogger(), Logger::DEBUG, "Domain blocked: %s (local domain only)", lower.c_str());
        return true;
    }
    std::list<std::string> black = configuredList("agentrix.excluded.domains");
    if (black.empty())
        black = configuredList("agentrix.ldap.trust.excluded.domains");
    if (!black.empty() && matchesPatternList(black, domain, false)) {
        VEXO_LOG(networkStateLogger(), Logger::DEBUG, "Domain blocked: %s (in black list)", lower.c_str());
        return true;
    }
    const std::list<std::string> white = configuredList("agentrix.included.domains");
    if (white.empty() || matchesPatternList(white, domain, false))
        return false;
    VEXO_LOG(networkStateLogger(), Logger::DEBUG, "Domain blocked: %s (not in white list)", lower.c_str());
    return true;
}

bool isDCBlocked(const std::string& controller, const std::string& domain, bool globalCatalog)
{
    if (matchesPatternList(configuredList("dns.block"), controller, false)) {
        VEXO_LOG(networkStateLogger(), Logger::DEBUG, "DC is blocked: %s", controller.c_str());
        return true;
    }
    const std::string lowerDomain = toLower(domain);
    const std::list<std::string> allowed = configuredList((globalCatalog ? "dns.gc." : "dns.dc.") + lowerDomain);
    if (allowed.empty())
        return false;
    const std::string lowerController = toLower(controller);
    for (const auto& entry : allowed)
        if (toLower(entry) == lowerController)
            return false;
    VEXO_LOG(networkStateLogger(), Logger::DEBUG, "DC is not in dns.dc.%s list: %s", lowerDomain.c_str(), controller.c_str());
    return true;
}

}  // namespace vexo
