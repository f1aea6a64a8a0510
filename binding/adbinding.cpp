// ADBinding over the in-memory directories: construction, accessors and the
// read operations.
#include "binding/adbinding.h"

#include "binding/adbinding_directory.h"
#include "runtime/log.h"
#include "runtime/string_util.h"

namespace {

constexpr const char* kChannel = "base.bind.ad";

// Calls apply(gc) for the domain service (false) and the global catalog
// (true) when services names them.
template <typename Apply>
void forEachService(int services, Apply apply)
{
    if ((services & ADBinding::DOMAIN_SERVICE) != 0)
        apply(false);
    if ((services & ADBinding::GC_SERVICE) != 0)
        apply(true);
}

}  // namespace

ADBinding::ADBinding(const std::string& domain, const std::string& cacheName, bool gc, const std::string& server,
                     const std::string& site, DCLocatorCallback callback)
    : m_domain(vexo::toUpper(domain)), m_cacheName(cacheName), m_gc(gc), m_site(site), m_dcLocator(callback)
{
    if (!server.empty())
        LDAPBinding::setServer(vexo::toLower(server));
}

ADBinding::~ADBinding()
{
    ADBinding::unBind();
}

void ADBinding::connect(const char* operation, const std::string& target)
{
    vexo::memdir::checkReachable(m_domain, m_gc, std::string(operation) + " " + target);
    if (!m_connected)
        VEXO_LOG(vexo::getLogger(kChannel), vexo::Logger::DEBUG, "Binding to domain '%s'%s", m_domain.c_str(),
                 m_gc ? " (global catalog)" : "");
    m_connected = true;
}

std::string ADBinding::getServer()
{
    vexo::Lock lock(mutex());
    return LDAPBinding::getServer();
}

vexo::ADObject ADBinding::fetch(const std::string& dn, AttrList attrs, const std::string& filter,
                                bool /*keepExtendedDN*/)
{
    vexo::Lock lock(mutex());
    connect("fetch", dn);
    return vexo::memdir::fetch(m_domain, m_gc, dn, attrs, filter);
}

vexo::ADObjectList ADBinding::search(const std::string& filter, const std::string& base, AttrList attrs, int scope,
                                     int sizeLimit, bool /*keepExtendedDN*/, bool /*paged*/)
{
    vexo::Lock lock(mutex());
    connect("search", base);
    return vexo::memdir::search(m_domain, m_gc, filter, base, attrs, scope, sizeLimit);
}

vexo::ADObjectList ADBinding::children(vexo::ADObject parent, AttrList attrs)
{
    vexo::checkNullObject(parent);
    return search("(objectclass=*)", parent.getDN(), attrs, 1, 0, false, false);
}

bool ADBinding::isConnected()
{
    vexo::Lock lock(mutex());
    return m_connected;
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
    return nullptr;
}

std::string ADBinding::getSite()
{
    return m_site;
}

void ADBinding::unBind()
{
    vexo::Lock lock(mutex());
    m_connected = false;
}

void ADBinding::close()
{
    unBind();
}

void ADBinding::getAttributeValues(vexo::ADObject& /*object*/, const std::string& /*name*/, bool /*keepExtendedDN*/)
{
}

void ADBinding::installDirectory(const std::string& domain, const std::vector<vexo::ADObject>& entries, int services)
{
    forEachService(services, [&](bool gc) { vexo::memdir::install(domain, gc, entries); });
}

void ADBinding::installFailure(const std::string& domain, int ldapCode, int services)
{
    forEachService(services, [&](bool gc) { vexo::memdir::installFailure(domain, gc, ldapCode); });
}

void ADBinding::removeDirectory(const std::string& domain, int services)
{
    forEachService(services, [&](bool gc) { vexo::memdir::remove(domain, gc); });
}

void ADBinding::removeAllDirectories()
{
    vexo::memdir::removeAll();
}
