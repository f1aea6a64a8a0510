// The added handle options and the registry of extension records.
#include "binding/ldapext/extrecord.h"
#include "binding/ldapext/ldapext.h"

#include <ldap.h>

#include <map>
#include <mutex>

namespace lx {
namespace detail {
namespace {

struct Registry {
    std::mutex lock;
    std::map<LDAP*, ExtRecord> records;
};

Registry& registry()
{
    // Never destroyed: handles may be released by exit-time destructors.
    static Registry* instance = new Registry;
    return *instance;
}

}  // namespace

void putRecord(LDAP* ld, const ExtRecord& record)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.records[ld] = record;
}

std::optional<ExtRecord> findRecord(LDAP* ld)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    const auto it = r.records.find(ld);
    if (it == r.records.end())
        return std::nullopt;
    return it->second;
}

void updateRecord(LDAP* ld, const std::function<void(ExtRecord&)>& change)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    change(r.records[ld]);
}

void dropRecord(LDAP* ld)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.records.erase(ld);
}

}  // namespace detail

namespace {

// The port of the handle's first URL; the scheme's default when it names none.
int portFromUri(LDAP* ld)
{
    char* uri = nullptr;
    if (ldap_get_option(ld, LDAP_OPT_URI, &uri) != LDAP_OPT_SUCCESS || uri == nullptr)
        return 389;
    LDAPURLDesc* desc = nullptr;
    int port = 389;
    if (ldap_url_parse(uri, &desc) == LDAP_URL_SUCCESS && desc != nullptr) {
        if (desc->lud_port > 0)
            port = desc->lud_port;
        else if (desc->lud_scheme != nullptr && std::string(desc->lud_scheme) == "ldaps")
            port = 636;
        ldap_free_urldesc(desc);
    }
    ldap_memfree(uri);
    return port;
}

// Global default of the security-layer level (handles without a record).
int g_defaultSsfLevel = 1;
std::mutex g_defaultsLock;

}  // namespace

int setOption(LDAP* ld, int option, const void* value)
{
    switch (option) {
    case OPT_USE_UDP: {
        if (ld == nullptr || value == nullptr)
            return LDAP_OPT_ERROR;
        const int on = *static_cast<const int*>(value);
        const auto record = detail::findRecord(ld);
        // Stock OpenLDAP cannot turn a stream handle into a datagram one:
        // only a handle made connectionless can be confirmed.
        if (!record || !record->cldap || on != 1)
            return LDAP_OPT_ERROR;
        detail::updateRecord(ld, [](detail::ExtRecord& r) { r.useUdp = true; });
        return LDAP_OPT_SUCCESS;
    }
    case OPT_DEFAULT_PORT:
        return LDAP_OPT_ERROR;  // read only
    case OPT_SASL_SSF_LEVEL: {
        if (value == nullptr)
            return LDAP_OPT_ERROR;
        const int level = *static_cast<const int*>(value);
        if (level < 0 || level > 3)
            return LDAP_OPT_ERROR;
        if (ld == nullptr) {
            std::lock_guard<std::mutex> guard(g_defaultsLock);
            g_defaultSsfLevel = level;
            return LDAP_OPT_SUCCESS;
        }
        detail::updateRecord(ld, [level](detail::ExtRecord& r) { r.ssfLevel = level; });
        return LDAP_OPT_SUCCESS;
    }
    case OPT_SASL_MAXBUF: {
        if (value == nullptr)
            return LDAP_OPT_ERROR;
        if (ld != nullptr) {
            const unsigned long size = *static_cast<const ber_len_t*>(value);
            detail::updateRecord(ld, [size](detail::ExtRecord& r) { r.saslMaxBuf = size; });
        }
        return ldap_set_option(ld, option, value);
    }
    default:
        return ldap_set_option(ld, option, value);
    }
}

int getOption(LDAP* ld, int option, void* value)
{
    if (value == nullptr && (option == OPT_USE_UDP || option == OPT_DEFAULT_PORT || option == OPT_SASL_SSF_LEVEL
                             || option == OPT_SASL_MAXBUF))
        return LDAP_OPT_ERROR;
    switch (option) {
    case OPT_USE_UDP: {
        if (ld == nullptr)
            return LDAP_OPT_ERROR;
        const auto record = detail::findRecord(ld);
        *static_cast<int*>(value) = record && record->useUdp ? 1 : 0;
        return LDAP_OPT_SUCCESS;
    }
    case OPT_DEFAULT_PORT: {
        if (ld == nullptr)
            return LDAP_OPT_ERROR;
        const auto record = detail::findRecord(ld);
        *static_cast<int*>(value) =
            record && (record->cldap || record->ownPort) ? record->defaultPort : portFromUri(ld);
        return LDAP_OPT_SUCCESS;
    }
    case OPT_SASL_SSF_LEVEL: {
        std::lock_guard<std::mutex> guard(g_defaultsLock);
        int level = g_defaultSsfLevel;
        if (ld != nullptr) {
            if (const auto record = detail::findRecord(ld))
                level = record->ssfLevel;
        }
        *static_cast<int*>(value) = level;
        return LDAP_OPT_SUCCESS;
    }
    case OPT_SASL_MAXBUF: {
        if (ld != nullptr) {
            if (const auto record = detail::findRecord(ld)) {
                *static_cast<ber_len_t*>(value) = record->saslMaxBuf;
                return LDAP_OPT_SUCCESS;
            }
        }
        return ldap_get_option(ld, option, value);
    }
    default:
        return ldap_get_option(ld, option, value);
    }
}

int unbind(LDAP* ld)
{
    if (ld == nullptr)
        return LDAP_SUCCESS;
    detail::dropRecord(ld);
    return ldap_unbind_ext_s(ld, nullptr, nullptr);
}

}  // namespace lx
