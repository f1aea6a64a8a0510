// ADBinding: controller selection and fail-over.
// (Skeleton: filled in by the selection work.)
#include "binding/adbinding.h"

void ADBinding::connect(const std::string& server, const std::string& site, bool tryPreferredServerOnly)
{
    vexo::Lock lock(mutex());
    connectToDomain(getDomain(), server, site, tryPreferredServerOnly);
}

void ADBinding::connectToDomain(const std::string& domain, const std::string& server, const std::string& site,
                                bool tryPreferredServerOnly)
{
    connectToServiceInDomain(domain, server, site, isGC() ? SERVICE_GC : SERVICE_LDAP, isGC() ? GC_PORT : LDAP_PORT,
                             tryPreferredServerOnly);
}

void ADBinding::connectToServiceInDomain(const std::string& /*domain*/, std::string /*server*/,
                                         const std::string& /*site*/, int /*serviceType*/, int /*port*/,
                                         bool /*tryPreferredServerOnly*/)
{
    throw LDAPException(__FILE__, __LINE__, "reconnect failed", -11);
}

void ADBinding::connectToList(const vexo::SrvEntryList& list, int port, int serviceType)
{
    for (const auto& entry : list) {
        connectAndAuthenticate(entry, port, serviceType);
        return;
    }
}

void ADBinding::connectToWritable()
{
}

bool ADBinding::ServerInDomain(const std::string& /*server*/, const std::string& /*domain*/)
{
    return false;
}

bool ADBinding::isFatalKerberosError(const std::exception* /*error*/)
{
    return false;
}
