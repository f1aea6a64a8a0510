// ADBinding: the directory operations (reconnect first, writable check for
// writes), removeSubtree and teardown.
#include "binding/adbinding.h"

#include "discovery/netstate.h"
#include "krb5/adhelpers.h"
#include "krb5/kerb_wrap.h"
#include "krb5/memory_ccache.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/mutex.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "binding/bind_logging.h"

#include <ldap.h>

#include <memory>
#include <optional>
#include <type_traits>

namespace {

// Machine credentials for the deletions below a computer object.
constexpr krb5_deltat kMachineLifetime = 86400;
constexpr int kAccountDisabled = 0x2;

// Reconnects a binding that lost its connection (previous controller first,
// then the domain's list) and, for a write, refuses a controller that is
// not writable before anything is sent. The caller holds the binding's
// mutex.
void prepare(ADBinding& binding, bool write)
{
    if (!binding.isConnected())
        binding.connect("", "", false);
    if (write && !binding.isWritable())
        throw LDAPException(__FILE__, __LINE__,
                            vexo::stringPrintf("The DC %s is not writable", binding.getServer().c_str()), 0);
}

struct ContextFree {
    void operator()(krb5_context context) const noexcept { krb5_free_context(context); }
};
using ContextPtr = std::unique_ptr<std::remove_pointer_t<krb5_context>, ContextFree>;

// A new library context copying the binding's; a binding without one gets
// a fresh context of the product's configuration.
ContextPtr cloneContext(vexo::KerberosContext* context)
{
    if (context != nullptr)
        return ContextPtr(context->clone());
    vexo::KerberosContext fresh;
    return ContextPtr(fresh.clone());
}

// The machine account's credentials in a MEMORY cache that belongs to one
// removeSubtree call, and the binding that deletes with them. The caller's
// own cache is never touched: storing the machine's tickets there would
// hand them to whoever reads that cache and switch the caller's identity.
// Members are released in reverse order: the binding first, the context
// last (the cache's destruction needs it).
class MachineDeleter {
public:
    MachineDeleter(vexo::KerberosContext* context, const std::string& domain, bool gc, const std::string& server,
                   const std::string& site)
        : m_context(cloneContext(context))
    {
        krb5_principal principal = nullptr;
        vexo::getMachinePrincipal(m_context.get(), &principal);
        struct PrincipalFree {
            krb5_context context;
            krb5_principal principal;
            ~PrincipalFree() { krb5_free_principal(context, principal); }
        } principalGuard{m_context.get(), principal};

        m_cache = std::make_unique<vexo::MemoryCCache>(m_context.get(), principal);
        krb5_creds creds{};
        vexo::getMachineCreds(m_context.get(), principal, &creds, kMachineLifetime, nullptr);
        struct CredsFree {
            krb5_context context;
            krb5_creds* creds;
            ~CredsFree() { krb5_free_cred_contents(context, creds); }
        } credsGuard{m_context.get(), &creds};
        m_cache->reset(&creds);

        // Connects, with the machine's credentials, at its first deletion.
        m_binding = std::make_unique<ADBinding>(domain.c_str(), m_cache->name().c_str(), gc, server.c_str(),
                                                site.c_str(), nullptr);
    }
    MachineDeleter(const MachineDeleter&) = delete;
    MachineDeleter& operator=(const MachineDeleter&) = delete;

    ADBinding& binding() { return *m_binding; }

private:
    ContextPtr m_context;
    std::unique_ptr<vexo::MemoryCCache> m_cache;
    std::unique_ptr<ADBinding> m_binding;
};

bool isComputer(vexo::ADObject& entry)
{
    const vexo::ADAttribute& classes = entry["objectClass"];
    for (const std::string& value : classes.m_values) {
        if (value == "computer")
            return true;
    }
    return false;
}

}  // namespace

ADBinding::~ADBinding()
{
    VEXO_LOG(vexo::bind::cachedAdLogger(), vexo::Logger::DEBUG, "Destroying binding to '%s'", m_domain.c_str());
    if (m_ownsCache) {
        try {
            const ContextPtr context = cloneContext(m_krbContext);
            krb5_ccache cache = nullptr;
            krb5_error_code code = 0;
            {
                vexo::Lock shared(vexo::MemoryCCache::sharedMutex());
                code = krb5_cc_resolve(context.get(), m_cacheName.c_str(), &cache);
            }
            if (code != 0) {
                VEXO_LOG(vexo::bind::cachedAdLogger(), vexo::Logger::DEBUG, "problem resolving cache name '%s': %s",
                         m_cacheName.c_str(), vexo::krb5ContextErrorText(context.get(), code).c_str());
            } else {
                vexo::Lock shared(vexo::MemoryCCache::sharedMutex());
                (void)krb5_cc_destroy(context.get(), cache);
            }
        } catch (const std::exception& e) {
            VEXO_LOG(vexo::bind::cachedAdLogger(), vexo::Logger::DEBUG, "releaseCache failed: %s", e.what());
        }
    }
    if (m_ownsContext && m_krbContext != nullptr) {
        const std::unique_ptr<vexo::KerberosContext> owned(m_krbContext);
        m_krbContext = nullptr;
    }
    releasePassword();
}

vexo::ADObject ADBinding::fetch(const std::string& dn, AttrList attrs, const std::string& filter, bool keepExtendedDN)
{
    vexo::Lock lock(mutex());
    prepare(*this, false);
    return LDAPBinding::fetch(dn, attrs, filter, keepExtendedDN);
}

vexo::ADObjectList ADBinding::search(const std::string& filter, const std::string& base, AttrList attrs, int scope,
                                     int sizeLimit, bool keepExtendedDN, bool paged)
{
    vexo::Lock lock(mutex());
    prepare(*this, false);
    return LDAPBinding::search(filter, base, attrs, scope, sizeLimit, keepExtendedDN, paged);
}

vexo::ADObjectList ADBinding::children(vexo::ADObject parent, AttrList attrs)
{
    vexo::Lock lock(mutex());
    prepare(*this, false);
    return LDAPBinding::children(parent, attrs);
}

void ADBinding::getAttributeValues(vexo::ADObject& object, const std::string& name, bool keepExtendedDN)
{
    vexo::Lock lock(mutex());
    prepare(*this, false);
    LDAPBinding::getAttributeValues(object, name, keepExtendedDN);
}

void ADBinding::add(vexo::ADObject entry)
{
    vexo::Lock lock(mutex());
    prepare(*this, true);
    LDAPBinding::add(entry);
}

void ADBinding::rename(vexo::ADObject entry, const std::string& newName)
{
    vexo::Lock lock(mutex());
    prepare(*this, true);
    LDAPBinding::rename(entry, newName);
}

void ADBinding::update(vexo::ADObject entry, int operation)
{
    vexo::Lock lock(mutex());
    prepare(*this, true);
    LDAPBinding::update(entry, operation);
}

void ADBinding::remove(vexo::ADObject entry, bool treeDelete)
{
    vexo::Lock lock(mutex());
    prepare(*this, true);
    LDAPBinding::remove(entry, treeDelete);
}

void ADBinding::move(vexo::ADObject entry, const std::string& newParent)
{
    vexo::Lock lock(mutex());
    prepare(*this, true);
    LDAPBinding::move(entry, newParent);
}

void ADBinding::removeSubtree(vexo::ADObject entry, bool disableBase)
{
    const std::string filter = "(objectclass=*)";
    const std::string base = vexo::getStringAttr(entry, "_dn", "");
    const char* const attrs[] = {"userAccountControl", nullptr};

    std::string site;
    std::string controller;
    try {
        site = vexo::loadSetting("site");
        controller = vexo::NetworkState::getDCForDomain("", SERVICE_LDAP, false, "", false);
    } catch (const vexo::Base_Exception&) {
        VEXO_LOG(vexo::bind::cachedAdLogger(), vexo::Logger::DEBUG, "%s", "no settings");
    } catch (const BaseException&) {
        VEXO_LOG(vexo::bind::cachedAdLogger(), vexo::Logger::DEBUG, "%s", "no settings");
    }

    // Below a computer object the computer's own account deletes.
    std::unique_ptr<MachineDeleter> machine;
    if (isComputer(entry))
        machine = std::make_unique<MachineDeleter>(m_krbContext, m_domain, m_gc, controller, site);
    ADBinding& deleter = machine ? machine->binding() : *this;

    for (;;) {
        const vexo::ADObjectList found = search(filter, base, attrs, LDAP_SCOPE_SUBTREE, 0, false, false);
        if (!found || found->empty())
            break;
        bool complete = true;
        bool progress = false;
        std::optional<LDAPException> lastNotLeaf;
        for (vexo::ADObject item : *found) {
            try {
                const std::string dn = vexo::getStringAttr(item, "_dn", "");
                if (dn != base) {
                    deleter.remove(item, false);
                    progress = true;
                } else if (!disableBase) {
                    // The base entry itself stays.
                } else if (found->size() == 1) {
                    const int flags = item["userAccountControl"].toInt();
                    if ((flags & kAccountDisabled) == 0) {
                        vexo::ADObject change(dn);
                        change["userAccountControl"] = flags | kAccountDisabled;
                        update(change, -1);
                    }
                    progress = true;
                } else {
                    complete = false;
                }
            } catch (const LDAPException& e) {
                if (e.rc() != LDAP_NOT_ALLOWED_ON_NONLEAF)
                    throw;
                complete = false;
                lastNotLeaf = e;
            }
        }
        if (complete)
            break;
        // A pass that changed nothing would be repeated for ever: an entry
        // that stays refused (no right to see its children) ends it.
        if (!progress && lastNotLeaf)
            throw *lastNotLeaf;
    }
}
