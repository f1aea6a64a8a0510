// ADBinding: the Active Directory binding of one domain, or of its global
// catalog. This version answers from in-memory directories that a test
// installs per domain (installDirectory); it opens no connection and creates
// no Kerberos context. A domain without an installed directory behaves like
// one whose servers cannot be reached: every read raises LDAPException -1.
// Modifications and paged searches stay those of LDAPBinding (not
// supported). Channel "base.bind.ad".
#pragma once

#include "binding/binding.h"
#include "binding/ldapbind.h"
#include "krb5/krb5ext/krb5ext.h"

#include <string>
#include <vector>

// The function that the Kerberos library asks first for a realm's KDCs. The
// binding only keeps it: it makes no Kerberos context of its own.
using DCLocatorCallback = krb5_dc_locator_fn;

class ADBinding : public ADBind, public LDAPBinding {
public:
    // Which service of a domain an installed directory answers for.
    enum Service { DOMAIN_SERVICE = 1, GC_SERVICE = 2, ANY_SERVICE = DOMAIN_SERVICE | GC_SERVICE };

    // domain is kept upper-cased; server (empty: any) lower-cased. Nothing is
    // read until the first operation.
    ADBinding(const std::string& domain, const std::string& cacheName, bool gc, const std::string& server,
              const std::string& site, DCLocatorCallback callback = nullptr);
    ~ADBinding() override;

    // --- Binding ---
    std::string getServer() override;
    // The entry at dn when it matches filter (base scope); the null handle
    // when it does not. LDAPException 32 "fetch <dn>" when there is no entry.
    vexo::ADObject fetch(const std::string& dn, AttrList attrs, const std::string& filter,
                         bool keepExtendedDN) override;
    // Scope 0, 1 or 2 under base (empty base: the whole directory but the
    // root entry), at most sizeLimit entries when it is above 0.
    // LDAPNoSuchObjectException 32 for a base that does not exist;
    // LDAPException 87 for a filter it cannot read.
    vexo::ADObjectList search(const std::string& filter, const std::string& base, AttrList attrs, int scope,
                              int sizeLimit, bool keepExtendedDN, bool paged) override;
    using LDAPBinding::search;
    vexo::ADObjectList children(vexo::ADObject parent, AttrList attrs) override;
    bool isConnected() override;

    // --- ADBind ---
    bool isGC() override;
    std::string getDomain() override;
    std::string getCacheName() override;
    // Always null here: the binding makes no context.
    vexo::KerberosContext* getKerberosContext() override;
    std::string getSite() override;

    // --- LDAPBinding ---
    void unBind() override;
    // The entries are complete already: nothing to read.
    void getAttributeValues(vexo::ADObject& object, const std::string& name, bool keepExtendedDN) override;

    // Forgets the connection; the next operation connects again.
    void close();
    DCLocatorCallback dcLocator() const noexcept { return m_dcLocator; }

    // --- The directories, shared by every binding of the process ---

    // Replaces the directory of the domain (any letter case) for the given
    // services. Each entry names itself with "_dn" (the root entry: ""); the
    // entries are copied, and readers get copies.
    static void installDirectory(const std::string& domain, const std::vector<vexo::ADObject>& entries,
                                 int services = ANY_SERVICE);
    // Makes every operation on the domain's services raise LDAPException with
    // ldapCode (for example 52, unavailable, or 50, insufficient access).
    static void installFailure(const std::string& domain, int ldapCode, int services = ANY_SERVICE);
    static void removeDirectory(const std::string& domain, int services = ANY_SERVICE);
    static void removeAllDirectories();

private:
    // Connects on first use: raises the domain's installed failure, or -1
    // when nothing answers for it. Caller holds mutex().
    void connect(const char* operation, const std::string& target);

    std::string m_domain;
    std::string m_cacheName;
    bool m_gc;
    std::string m_site;
    std::string m_server;
    DCLocatorCallback m_dcLocator;
    bool m_connected = false;
};
