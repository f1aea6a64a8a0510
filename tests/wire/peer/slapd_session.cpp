/*
 * Drives slapd through libldap's blocking calls. The constructor opens a handle, sets the protocol
 * version and binds as the administrator with the password from the lab's secret file; the other
 * methods all work on that one bound handle. A failed setup throws, add and searchDNs hand the
 * LDAP result code back to the caller, and remove drops it.
 */
#include "tests/wire/peer/slapd_session.h"

#include "runtime/shredder.h"

#include <stdexcept>

namespace vexo::test {

SlapdSession::SlapdSession(const Lab& lab, const std::string& suffix)
{
    LDAP* raw = nullptr;
    if (ldap_initialize(&raw, ("ldap://" + lab.slapdIp()).c_str()) != LDAP_SUCCESS)
        throw std::runtime_error("ldap_initialize failed for " + lab.slapdIp());
    // Ownership passes to ld_ before anything else can throw, so a failed bind below still
    // releases the handle.
    ld_.reset(raw);
    // Has to be set before the bind, because SASL binds belong to LDAPv3.
    int version = LDAP_VERSION3;
    ldap_set_option(raw, LDAP_OPT_PROTOCOL_VERSION, &version);
    const Shredder password = Lab::readSecret(lab.slapdPasswordFile());
    // cred points into the password's own buffer, which must stay alive until the bind returns.
    // The const_cast is there only because berval has a non-const pointer.
    berval cred{static_cast<ber_len_t>(password.str().size()), const_cast<char*>(password.data())};
    const int rc =
        ldap_sasl_bind_s(raw, ("cn=admin," + suffix).c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
    if (rc != LDAP_SUCCESS)
        throw std::runtime_error(std::string("admin bind failed: ") + ldap_err2string(rc));
}

int SlapdSession::add(const std::string& dn, LdapAttrs attrs, bool existingOk)
{
    // Both vectors get their full size up front: modPtrs stores addresses of elements of mods,
    // which a later reallocation would leave dangling. attrs is taken by value so that libldap can
    // be given non-const pointers into it.
    std::vector<std::vector<char*>> values(attrs.size());
    std::vector<LDAPMod> mods(attrs.size());
    std::vector<LDAPMod*> modPtrs;
    for (size_t i = 0; i < attrs.size(); ++i) {
        for (auto& v : attrs[i].second)
            values[i].push_back(v.data());
        // libldap finds the end of each value list, and of the modification list below, by its
        // null pointer.
        values[i].push_back(nullptr);
        mods[i].mod_op = LDAP_MOD_ADD;
        mods[i].mod_type = attrs[i].first.data();
        mods[i].mod_values = values[i].data();
        modPtrs.push_back(&mods[i]);
    }
    modPtrs.push_back(nullptr);
    const int rc = ldap_add_ext_s(ld_.get(), dn.c_str(), modPtrs.data(), nullptr, nullptr);
    return existingOk && rc == LDAP_ALREADY_EXISTS ? LDAP_SUCCESS : rc;
}

std::vector<std::string> SlapdSession::searchDNs(const std::string& base, int scope, const std::string& filter,
                                                 int* rc)
{
    // "1.1" is the LDAP way to ask for no attributes, so entries come back with their DN alone.
    static const char* noAttrs[] = {"1.1", nullptr};
    LDAPMessage* result = nullptr;
    const int code = ldap_search_ext_s(ld_.get(), base.c_str(), scope, filter.c_str(), const_cast<char**>(noAttrs),
                                       0, nullptr, nullptr, nullptr, 0, &result);
    if (rc != nullptr)
        *rc = code;
    std::vector<std::string> dns;
    for (LDAPMessage* e = ldap_first_entry(ld_.get(), result); e != nullptr; e = ldap_next_entry(ld_.get(), e)) {
        char* dn = ldap_get_dn(ld_.get(), e);
        dns.emplace_back(dn);
        ldap_memfree(dn);
    }
    ldap_msgfree(result);
    return dns;
}

void SlapdSession::remove(const std::vector<std::string>& dns)
{
    for (const auto& dn : dns)
        ldap_delete_ext_s(ld_.get(), dn.c_str(), nullptr, nullptr);
}

}  // namespace vexo::test
