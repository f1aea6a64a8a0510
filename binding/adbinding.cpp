// ADBinding: construction, accessors, the security-descriptor-flags control,
// the writability test, unbinding and TimeoutDoubler.
#include "binding/adbinding.h"

#include "krb5/aduser.h"
#include "binding/ldapext/ldapext.h"
#include "binding/ldapext/recvwait.h"
#include "discovery/dcinfo.h"
#include "discovery/netstate.h"
#include "krb5/kerb_wrap.h"
#include "krb5/memory_ccache.h"
#include "runtime/log.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "wire/dn.h"
#include "binding/bind_logging.h"
#include "binding/ldaputil.h"

#include <lber.h>
#include <ldap.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr const char* kSDFlagsOid = "1.2.840.113556.1.4.801";

void copyCallbacks(ADBinding& to, const ADBinding& from)
{
    to.gicCallback = from.gicCallback;
    to.gicCallbackData = from.gicCallbackData;
    to.gicDataCopy = from.gicDataCopy;
    to.gicDataFree = from.gicDataFree;
}

struct BervalFree {
    void operator()(struct berval* value) const { ber_bvfree(value); }
};

}  // namespace

ADBinding::ADBinding(const std::string& domain, ADBinding& other)
    : m_cacheName(other.m_cacheName), m_krbContext(other.m_krbContext), m_gc(other.m_gc),
      m_domain(vexo::toUpper(domain)), m_site(other.m_site), m_sdFlags(other.m_sdFlags)
{
    copyCallbacks(*this, other);
}

ADBinding::ADBinding(ADBinding& other, bool gc)
    : m_cacheName(other.m_cacheName), m_krbContext(other.m_krbContext), m_gc(gc), m_domain(other.m_domain),
      m_site(other.m_site), m_sdFlags(other.m_sdFlags)
{
    copyCallbacks(*this, other);
    if (!gc || other.isGC()) {
        LDAPBinding::setServer(other.getServer());
        return;
    }
    // A global catalog of other's forest: its root domain, and no server, so
    // that the connection picks one of that domain's catalogs.
    const char* const attrs[] = {"rootDomainNamingContext", nullptr};
    vexo::ADObject root = other.fetch("", attrs, "(objectclass=*)", false);
    m_domain = vexo::dnToDomain(static_cast<std::string>(root["rootDomainNamingContext"]));
    if (m_domain.empty()) {
        VEXO_LOG(vexo::bind::adLogger(), vexo::Logger::ERROR, "Error: Bind Domain empty.");
        throw vexo::BadDataException(__FILE__, __LINE__, "Error: Bind Domain empty.", 0);
    }
    VEXO_LOG(vexo::bind::adLogger(), vexo::Logger::DEBUG, "Binding to domain '%s'", m_domain.c_str());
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
    : m_ownsCache(true), m_cacheName(vexo::MemoryCCache::makeName(this)), m_gc(gc), m_domain(vexo::toUpper(domain)),
      m_password(std::make_unique<vexo::Shredder>(password)), m_site(site)
{
    setUserName(user);
    if (!server.empty())
        LDAPBinding::setServer(vexo::toLower(server));
    makeOwnContext(callback);
}

ADBinding::ADBinding(const std::string& domain, const std::string& user, const std::string& password,
                     vexo::KerberosContext* context, const std::string& site, bool gc, const std::string& server)
    : m_ownsCache(true), m_cacheName(vexo::MemoryCCache::makeName(this)), m_krbContext(context), m_gc(gc),
      m_domain(vexo::toUpper(domain)), m_password(std::make_unique<vexo::Shredder>(password)), m_site(site)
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

void ADBinding::makeOwnContext(DCLocatorCallback callback)
{
    auto context = std::make_unique<vexo::KerberosContext>();
    // An empty realm would replace the configured default with nothing.
    if (!m_domain.empty()) {
        const krb5_error_code code = krb5_set_default_realm(context->get(), m_domain.c_str());
        if (code != 0)
            throw KerberosException(code, vexo::krb5ErrorText(code, "set default realm"), __FILE__, __LINE__);
    }
    if (callback != nullptr) {
        const krb5_error_code code = krb5_set_dc_locator_callback(context->get(), callback);
        if (code != 0)
            throw KerberosException(code, vexo::krb5ErrorText(code, "set dc locator"), __FILE__, __LINE__);
    }
    // Released by the destructor (m_ownsContext).
    m_krbContext = context.release();
    m_ownsContext = true;
}

void ADBinding::setUserName(const std::string& user)
{
    const std::size_t at = user.find('@');
    if (at == std::string::npos) {
        m_userName = vexo::escapePrincipalName(user);
        return;
    }
    // The realm part of a user principal name in upper case; the name part
    // keeps its case.
    m_userName = vexo::escapePrincipalName(user.substr(0, at)) + vexo::toUpper(user.substr(at));
}

void ADBinding::releasePassword() noexcept
{
    if (m_password)
        m_password->wipe();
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
    vexo::Lock outer(mutex());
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
    const std::string server = getServer();
    if (server.empty())
        return false;
    // Pings a controller the network state does not know (yet); one that
    // does not answer has no flags.
    const vexo::DCInfoPtr record = vexo::NetworkState::getDCInfo(server, true);
    return record && (record->flags & vexo::DCInfo::FLAG_WRITABLE) != 0;
}

void ADBinding::setSDFlags(int32_t flags)
{
    vexo::Lock lock(mutex());
    LDAP* ld = handle();
    if (ld == nullptr) {
        // Nothing to change yet (a null handle would change the library's
        // process defaults); the next connection installs the flags.
        m_sdFlags = flags;
        return;
    }
    LDAPControl** current = nullptr;
    lx::getOption(ld, LDAP_OPT_SERVER_CONTROLS, &current);
    const std::unique_ptr<LDAPControl*, vexo::bind::ControlsFree> currentGuard(current);

    BerElement* ber = ber_alloc_t(LBER_USE_DER);
    if (ber == nullptr)
        throw LDAPException(__FILE__, __LINE__, "set SD flag", LDAP_NO_MEMORY);
    struct berval* encoded = nullptr;
    const bool ok = ber_printf(ber, "{i}", static_cast<ber_int_t>(flags)) != -1 && lx::fast_ber_flatten(ber, &encoded) == 0;
    ber_free(ber, 1);
    const std::unique_ptr<struct berval, BervalFree> value(encoded);
    if (!ok)
        throw LDAPException(__FILE__, __LINE__, "set SD flag", LDAP_ENCODING_ERROR);

    LDAPControl control{};
    control.ldctl_oid = const_cast<char*>(kSDFlagsOid);
    control.ldctl_value = *value;
    control.ldctl_iscritical = 0;

    std::vector<LDAPControl*> list;
    for (LDAPControl** c = current; c != nullptr && *c != nullptr; ++c)
        if ((*c)->ldctl_oid == nullptr || std::strcmp((*c)->ldctl_oid, kSDFlagsOid) != 0)
            list.push_back(*c);
    list.push_back(&control);
    list.push_back(nullptr);
    // The library keeps its own copy of the list.
    const int rc = lx::setOption(ld, LDAP_OPT_SERVER_CONTROLS, list.data());
    if (rc != LDAP_OPT_SUCCESS)
        throw LDAPException(__FILE__, __LINE__, "set SD flag", rc);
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

namespace {

// Twice the seconds, except "no limit".
int64_t doubled(int64_t seconds)
{
    return seconds == -1 ? -1 : seconds * 2;
}

int64_t halved(int64_t seconds)
{
    return seconds == -1 ? -1 : seconds / 2;
}

}  // namespace

TimeoutDoubler::TimeoutDoubler(LDAPBinding& binding) : m_binding(binding), m_lock(binding.mutex())
{
    const struct timeval timeout = m_binding.timeout();
    const struct timeval search = m_binding.searchTimeout();
    m_binding.setTimeout(doubled(timeout.tv_sec), timeout.tv_usec);
    m_binding.setSearchTimeout(doubled(search.tv_sec), search.tv_usec);
}

TimeoutDoubler::~TimeoutDoubler()
{
    const struct timeval timeout = m_binding.timeout();
    const struct timeval search = m_binding.searchTimeout();
    m_binding.setTimeout(halved(timeout.tv_sec), timeout.tv_usec);
    m_binding.setSearchTimeout(halved(search.tv_sec), search.tv_usec);
}
