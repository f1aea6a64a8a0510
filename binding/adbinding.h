// ADBinding: the LDAP binding to one Active Directory domain controller (or
// global catalog) at a time, authenticated with Kerberos through SASL
// GSSAPI. It picks a controller of its domain (preferred server first, then
// the network state's list), reads the root DSE, installs the extended-DN
// and security-descriptor-flags controls, binds, and reconnects before any
// directory operation that finds the connection lost. Channel
// "base.bind.ad"; DIAG lines on "diag.base.bind.ad".
//
// Locks, outermost first: the LDAPBinding lock (mutex()), then this
// binding's own lock (peerAddress and the server name's readers).
#pragma once

#include "binding/binding.h"
#include "binding/ldapbind.h"
#include "krb5/krb5ext/krb5ext.h"
#include "runtime/mutex.h"
#include "runtime/shredder.h"

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <exception>
#include <memory>
#include <string>

#include "net/findsrv.h"

namespace vexo {
class KerberosContext;
}

// The function that the Kerberos library asks first for a realm's KDCs.
using DCLocatorCallback = krb5_dc_locator_fn;

class ADBinding : public ADBind, public LDAPBinding {
public:
    // Service types of the network state that a binding connects to.
    static constexpr int SERVICE_LDAP = 0;
    static constexpr int SERVICE_GC = 1;
    // Not LDAP_PORT: ldap.h defines that as a macro.
    static constexpr int kLdapPort = 389;
    static constexpr int kGcPort = 3268;
    // Security-descriptor flags: owner, group, DACL, SACL.
    static constexpr int32_t SD_DACL = 4;
    static constexpr int32_t SD_OWNER_GROUP_DACL = 7;

    // C1: another domain through other's credentials; no server (chosen at
    // connection).
    ADBinding(const std::string& domain, ADBinding& other);
    // C2: other's domain and server; with gc from a domain binding, the
    // global catalog of other's forest root (reads other's root DSE).
    ADBinding(ADBinding& other, bool gc);
    // C3: a new Kerberos context (realm = domain upper-cased, locator when
    // given) over the credential cache cacheName. server may be null.
    ADBinding(const char* domain, const char* cacheName, bool gc, const char* server, const char* site,
              DCLocatorCallback callback = nullptr);
    // C4: user and password into the binding's own MEMORY cache, with a new
    // Kerberos context. The password is held until the first bind.
    ADBinding(const std::string& domain, const std::string& user, const std::string& password,
              const std::string& site, bool gc, const std::string& server, DCLocatorCallback callback = nullptr);
    // C5: as C4 on the caller's context (shared, nothing installed in it).
    ADBinding(const std::string& domain, const std::string& user, const std::string& password,
              vexo::KerberosContext* context, const std::string& site, bool gc, const std::string& server);
    // C6: the caller's context (shared) and credential cache.
    ADBinding(const std::string& domain, const std::string& cacheName, vexo::KerberosContext* context, bool gc,
              const std::string& server, const std::string& site);
    ~ADBinding() override;

    // --- Binding: every operation but the paged searches connects first;
    // the writes also require a writable controller.
    std::string getServer() override;
    vexo::ADObject fetch(const std::string& dn, AttrList attrs, const std::string& filter,
                         bool keepExtendedDN) override;
    vexo::ADObjectList search(const std::string& filter, const std::string& base, AttrList attrs, int scope,
                              int sizeLimit, bool keepExtendedDN, bool paged) override;
    using LDAPBinding::search;
    vexo::ADObjectList children(vexo::ADObject parent, AttrList attrs) override;
    void add(vexo::ADObject entry) override;
    void rename(vexo::ADObject entry, const std::string& newName) override;
    void update(vexo::ADObject entry, int operation) override;
    void remove(vexo::ADObject entry, bool treeDelete) override;

    // --- ADBind
    bool isGC() override;
    std::string getDomain() override;
    std::string getCacheName() override;
    vexo::KerberosContext* getKerberosContext() override;
    std::string getSite() override;

    // --- ADBinding's own virtual operations, in slot order.
    // Closes the current connection and connects to a controller of the
    // domain: server (empty: the previous one) first, then the network
    // state's list unless tryPreferredServerOnly.
    virtual void connect(const std::string& server, const std::string& site, bool tryPreferredServerOnly);
    virtual time_t getConnectTime();
    void unBind() override;
    virtual void close();
    void getAttributeValues(vexo::ADObject& object, const std::string& name, bool keepExtendedDN) override;
    void move(vexo::ADObject entry, const std::string& newParent) override;
    virtual bool isW2K();
    virtual bool isMixedMode();
    virtual int32_t dcLevel();
    virtual int32_t domainLevel();
    virtual int32_t forestLevel();
    // Bit 0x100 of the bound controller's ping reply (pinged when unknown).
    virtual bool isWritable();

    // Installs the security-descriptor-flags control beside the handle's
    // other server controls. LDAPException "set SD flag" when refused.
    void setSDFlags(int32_t flags);
    int32_t sdFlagsValue() const noexcept { return m_sdFlags; }
    // The Kerberos principal of the bind as text (the audit events' user).
    std::string getUserName() const { return m_userName; }


    // Deletes every entry below entry, one by one (children of a computer
    // object through the machine account's credentials); with disableBase
    // the entry itself is disabled instead of kept.
    void removeSubtree(vexo::ADObject entry, bool disableBase);

    // Makes sure the binding talks to a writable controller (a global
    // catalog for a gc binding). NotFoundException otherwise.
    void connectToWritable();
    // Whether the network state knows server as an answering controller of
    // domain.
    bool ServerInDomain(const std::string& server, const std::string& domain);
    // A KerberosException whose code no other controller can cure.
    static bool isFatalKerberosError(const std::exception* error);

    // The first 16 bytes of the connected controller's socket address,
    // read under the binding's lock; zero when not connected.
    struct sockaddr_in peerAddressCopy();

    // The initial-credentials callback handed to the SASL client; the
    // command-line credential routines set the first two before connecting.
    krb5_gic_fn gicCallback = nullptr;
    std::shared_ptr<vexo::Shredder> gicCallbackData;
    krb5_gic_copy_fn gicDataCopy = nullptr;
    krb5_gic_free_fn gicDataFree = nullptr;

protected:
    // The steps of one connection; connect holds mutex() around them.
    void connectToDomain(const std::string& domain, const std::string& server, const std::string& site,
                         bool tryPreferredServerOnly);
    void connectToServiceInDomain(const std::string& domain, std::string server, const std::string& site,
                                  int serviceType, int port, bool tryPreferredServerOnly);
    void connectToList(const vexo::SrvEntryList& list, int port, int serviceType);
    virtual void connectAndAuthenticate(const vexo::SrvEntry& entry, int port, int serviceType);
    virtual void connectToServer(const vexo::SrvEntry& entry, int port);
    virtual void kerbAuthenticate();
    void storePasswordCredentials(krb5_context context);

    // For the connection steps.
    void setDomain(const std::string& domain) { m_domain = domain; }
    bool hasPassword() const noexcept { return m_password != nullptr; }
    void setLevels(bool w2k, int32_t dc, int32_t domain, int32_t forest);
    void setMixedMode(bool mixed) noexcept { m_mixedMode = mixed; }
    void setConnectTime(time_t when) noexcept { m_connectTime = when; }
    vexo::Mutex& bindingLock() noexcept { return m_lock; }

private:
    // Shared tail of the constructors that make their own context.
    void makeOwnContext(DCLocatorCallback callback);
    void setUserName(const std::string& user);
    // The password wiped, emptied and released.
    void releasePassword() noexcept;

    bool m_ownsContext = false;
    bool m_ownsCache = false;
    std::string m_cacheName;
    vexo::KerberosContext* m_krbContext = nullptr;
    bool m_gc = false;
    std::string m_domain;
    std::string m_userName;
    std::unique_ptr<vexo::Shredder> m_password;
    std::string m_site;
    // The socket address as getpeername gives it; the whole 32 bytes are
    // cleared whenever the handle goes.
    union {
        struct sockaddr_in in;
        unsigned char bytes[32];
    } m_peerAddress{};
    vexo::Mutex m_lock;
    int32_t m_sdFlags = 0;
    bool m_w2k = false;
    // Read by other threads (health checks) without the lock.
    std::atomic<bool> m_mixedMode{false};
    int32_t m_dcFunctionality = -1;
    int32_t m_domainFunctionality = -1;
    int32_t m_forestFunctionality = -1;
    time_t m_connectTime = 0;
};

// Doubles the operation and search time-outs of a binding for one scope,
// holding its lock; no limit (-1 seconds) stays no limit.
class TimeoutDoubler {
public:
    explicit TimeoutDoubler(LDAPBinding& binding);
    ~TimeoutDoubler();
    TimeoutDoubler(const TimeoutDoubler&) = delete;
    TimeoutDoubler& operator=(const TimeoutDoubler&) = delete;

private:
    LDAPBinding& m_binding;
    vexo::Lock m_lock;
};
