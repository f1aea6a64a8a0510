// ADBinding: construction, accessors, the security-descriptor-flags control,
// the writability test, unbinding and TimeoutDoubler.
// (Skeleton: filled in by the connection work.)
#include "binding/adbinding.h"

#include "runtime/string_util.h"

#include <cstring>

ADBinding::ADBinding(const std::string& domain, ADBinding& other)
    : m_cacheName(other.m_cacheName), m_krbContext(other.m_krbContext), m_gc(other.m_gc),
      m_domain(vexo::toUpper(domain)), m_site(other.m_site), m_sdFlags(other.m_sdFlags)
{
    gicCallback = other.gicCallback;
    gicCallbackData = other.gicCallbackData;
    gicDataCopy = other.gicDataCopy;
    gicDataFree = other.gicDataFree;
}

ADBinding::ADBinding(ADBinding& other, bool gc)
    : m_cacheName(other.m_cacheName), m_krbContext(other.m_krbContext), m_gc(gc), m_domain(other.m_domain),
      m_site(other.m_site), m_sdFlags(other.m_sdFlags)
{
    gicCallback = other.gicCallback;
    gicCallbackData = other.gicCallbackData;
    gicDataCopy = other.gicDataCopy;
    gicDataFree = other.gicDataFree;
    LDAPBinding::setServer(other.getServer());
}

ADBinding::ADBinding(const char* domain, const char* cacheName, bool gc, const char* server, const char* site,
                     DCLocatorCallback callback)
    : m_cacheName(cacheName ? cacheName : ""), m_gc(gc), m_domain(vexo::toUpper(domain ? domain : "")),
      m_site(site ? site : "")
{
    if (server != nullptr && *server != '\0')
        LDAPBinding::setServer(vexo::toLower(server));
    makeOwnContext(callback);
}

ADBinding::ADBinding(const std::string& domain, const std::string& user, const std::string& password,
                     const std::string& site, bool gc, const std::string& server, DCLocatorCallback callback)
    : m_ownsCache(true), m_gc(gc), m_domain(vexo::toUpper(domain)),
      m_password(std::make_unique<vexo::Shredder>(password)), m_site(site)
{
    setUserName(user);
    if (!server.empty())
        LDAPBinding::setServer(vexo::toLower(server));
    makeOwnContext(callback);
}

ADBinding::ADBinding(const std::string& domain, const std::string& user, const std::string& password,
                     vexo::KerberosContext* context, const std::string& site, bool gc, const std::string& server)
    : m_ownsCache(true), m_krbContext(context), m_gc(gc), m_domain(vexo::toUpper(domain)),
      m_password(std::make_unique<vexo::Shredder>(password)), m_site(site)
{
    setUserName(user);
    if (!server.empty())
        LDAPBinding::setServer(vexo::toLower(server));
}

ADBinding::ADBinding(const std::string& domain, const std::string& cacheName, vexo::KerberosContext* context,
                     bool gc, const std::string& server, const std::string& site)
    : m_cacheName(cacheName), m_krbContext(context), m_gc(gc), m_domain(vexo::toUpper(domain)), m_site(site)
{
    if (!server.empty())
        LDAPBinding::setServer(vexo::toLower(server));
}

void ADBinding::makeOwnContext(DCLocatorCallback /*callback*/)
{
}

void ADBinding::setUserName(const std::string& user)
{
    m_userName = user;
}

void ADBinding::releasePassword() noexcept
{
    m_password.reset();
}

std::string ADBinding::getServer()
{
    vexo::Lock lock(m_lock);
    return LDAPBinding::getServer();
}

bool ADBinding::isGC()
{
    return m_gc;
}

std::string ADBinding::getDomain()
{
    return m_domain;
}

std::string ADBinding::getCacheName()
{
    return m_cacheName;
}

vexo::KerberosContext* ADBinding::getKerberosContext()
{
    return m_krbContext;
}

std::string ADBinding::getSite()
{
    return m_site;
}

time_t ADBinding::getConnectTime()
{
    return m_connectTime;
}

void ADBinding::unBind()
{
    {
        vexo::Lock lock(m_lock);
        std::memset(&m_peerAddress, 0, sizeof m_peerAddress);
    }
    LDAPBinding::unBind();
}

void ADBinding::close()
{
    unBind();
}

bool ADBinding::isW2K()
{
    return m_w2k;
}

bool ADBinding::isMixedMode()
{
    return m_mixedMode;
}

int32_t ADBinding::dcLevel()
{
    return m_dcFunctionality;
}

int32_t ADBinding::domainLevel()
{
    return m_domainFunctionality;
}

int32_t ADBinding::forestLevel()
{
    return m_forestFunctionality;
}

bool ADBinding::isWritable()
{
    return false;
}

void ADBinding::setSDFlags(int32_t flags)
{
    m_sdFlags = flags;
}

void ADBinding::setLevels(bool w2k, int32_t dc, int32_t domain, int32_t forest)
{
    m_w2k = w2k;
    m_dcFunctionality = dc;
    m_domainFunctionality = domain;
    m_forestFunctionality = forest;
}

struct sockaddr_in ADBinding::peerAddressCopy()
{
    vexo::Lock lock(m_lock);
    return m_peerAddress.in;
}

TimeoutDoubler::TimeoutDoubler(LDAPBinding& binding) : m_binding(binding), m_lock(binding.mutex())
{
}

TimeoutDoubler::~TimeoutDoubler() = default;
