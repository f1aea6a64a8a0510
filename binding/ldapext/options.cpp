// The added handle options and the registry of extension records.
#include "binding/ldapext/extrecord.h"
#include "binding/ldapext/ldapconf.h"
#include "binding/ldapext/urlresolve.h"
#include "binding/ldapext/sasl/saslio.h"
#include "binding/ldapext/ldapext.h"

#include <ldap.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

namespace lx {
namespace detail {
namespace {

struct Registry {
    std::mutex lock;
    std::map<LDAP*, ExtRecord> records;
    ExtRecord defaults;  // the null handle's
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
    if (ld == nullptr) {
        change(r.defaults);
        return;
    }
    auto it = r.records.find(ld);
    if (it == r.records.end())
        it = r.records.emplace(ld, r.defaults).first;
    change(it->second);
}

ExtRecord processDefaults()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.defaults;
}

void dropRecord(LDAP* ld)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.records.erase(ld);
}

bool findWait(LDAP* ld, WaitState& out)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    const auto it = r.records.find(ld);
    if (it == r.records.end())
        return false;
    out = it->second.wait;
    return true;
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

void*& hookField(detail::ExtRecord& r, int option)
{
    switch (option) {
    case OPT_SASL_GIC_CALLBACK:
        return r.gicCallback;
    case OPT_SASL_GIC_CALLBACK_DATA:
        return r.gicCallbackData;
    case OPT_SASL_GIC_DATA_COPY:
        return r.gicDataCopy;
    case OPT_SASL_GIC_DATA_FREE:
        return r.gicDataFree;
    default:
        return r.dcLocator;  // 0x6116 and its alias 0x610f
    }
}

}  // namespace

int detail::setOptionDirect(LDAP* ld, int option, const void* value)
{
    switch (option) {
    case LDAP_OPT_URI: {
        if (value == nullptr)
            return ldap_set_option(ld, option, value);
        std::string urls;
        bool gc = false;
        if (const int rc = detail::resolveUriList(static_cast<const char*>(value), &urls, &gc); rc != 0)
            return rc;
        const int rc = ldap_set_option(ld, option, urls.c_str());
        if (rc == LDAP_OPT_SUCCESS && gc && ld != nullptr)
            detail::updateRecord(ld, [](detail::ExtRecord& r) {
                r.defaultPort = 3268;
                r.ownPort = true;
            });
        return rc;
    }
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
        detail::updateRecord(ld, [level](detail::ExtRecord& r) { r.ssfLevel = r.secProps.ssfLevel = level; });
        return LDAP_OPT_SUCCESS;
    }
    case OPT_SASL_MAXBUF: {
        if (value == nullptr)
            return LDAP_OPT_ERROR;
        if (ld != nullptr) {
            const unsigned long size = *static_cast<const ber_len_t*>(value);
            detail::updateRecord(ld, [size](detail::ExtRecord& r) {
                r.saslMaxBuf = size;
                // Our client announces the same maximum.
                r.secProps.maxBufSize = static_cast<std::uint32_t>(std::min<unsigned long>(size, 0xffffffffUL));
            });
        }
        return ldap_set_option(ld, option, value);
    }
    case OPT_SASL_KRB5_ERROR:
        return LDAP_OPT_ERROR;  // read only
    case OPT_SASL_SECPROPS: {
        if (value == nullptr)
            return LDAP_OPT_ERROR;
        int rc = 0;
        detail::updateRecord(ld, [&](detail::ExtRecord& r) {
            // "ssflevel=" and option 0x6113 set the same level.
            r.secProps.ssfLevel = r.ssfLevel;
            rc = sasl::ldap_pvt_sasl_secprops(static_cast<const char*>(value), &r.secProps);
            r.ssfLevel = r.secProps.ssfLevel;
        });
        return rc == 0 ? LDAP_OPT_SUCCESS : LDAP_OPT_ERROR;
    }
    case OPT_SASL_USE_MACHINE_CREDS:
        detail::updateRecord(ld, [on = value != nullptr](detail::ExtRecord& r) { r.useMachineCreds = on; });
        return LDAP_OPT_SUCCESS;
    case OPT_SASL_MACHINE_CCACHE:
    case OPT_SASL_MACHINE_KEYTAB: {
        if (value == nullptr)
            return LDAP_OPT_ERROR;
        const std::string text(static_cast<const char*>(value));
        detail::updateRecord(ld, [&](detail::ExtRecord& r) {
            (option == OPT_SASL_MACHINE_CCACHE ? r.machineCcache : r.machineKeytab) = text;
        });
        return LDAP_OPT_SUCCESS;
    }
    case OPT_SASL_GIC_CALLBACK:
    case OPT_SASL_GIC_CALLBACK_DATA:
    case OPT_SASL_DC_LOCATOR:
    case OPT_SASL_DC_LOCATOR_ALIAS:
    case OPT_SASL_GIC_DATA_COPY:
    case OPT_SASL_GIC_DATA_FREE: {
        void* pointer = const_cast<void*>(value);
        detail::updateRecord(ld, [&](detail::ExtRecord& r) { hookField(r, option) = pointer; });
        return LDAP_OPT_SUCCESS;
    }
    case OPT_SASL_TGS_ENCTYPES: {
        std::vector<std::int32_t> list;
        for (const auto* e = static_cast<const std::int32_t*>(value); e != nullptr && *e != 0; ++e)
            list.push_back(*e);
        detail::updateRecord(ld, [&](detail::ExtRecord& r) { r.tgsEnctypes = list; });
        return LDAP_OPT_SUCCESS;
    }
    default:
        return ldap_set_option(ld, option, value);
    }
}

int setOption(LDAP* ld, int option, const void* value)
{
    detail::loadLdapConf();
    return detail::setOptionDirect(ld, option, value);
}

int getOption(LDAP* ld, int option, void* value)
{
    detail::loadLdapConf();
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
        const auto record = ld != nullptr ? detail::findRecord(ld) : std::nullopt;
        *static_cast<int*>(value) = record ? record->ssfLevel : detail::processDefaults().ssfLevel;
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
    case LDAP_OPT_X_SASL_SSF: {
        // The strength of our security layer; the library's own is never set.
        if (ld == nullptr || value == nullptr)
            return LDAP_OPT_ERROR;
        *static_cast<ber_len_t*>(value) = static_cast<ber_len_t>(sasl::installedSsf(ld));
        return LDAP_OPT_SUCCESS;
    }
    case OPT_SASL_KRB5_ERROR:
    case OPT_SASL_USE_MACHINE_CREDS:
    case OPT_SASL_MACHINE_CCACHE:
    case OPT_SASL_MACHINE_KEYTAB:
    case OPT_SASL_GIC_CALLBACK:
    case OPT_SASL_GIC_CALLBACK_DATA:
    case OPT_SASL_DC_LOCATOR:
    case OPT_SASL_DC_LOCATOR_ALIAS:
    case OPT_SASL_GIC_DATA_COPY:
    case OPT_SASL_GIC_DATA_FREE: {
        if (value == nullptr)
            return LDAP_OPT_ERROR;
        const detail::ExtRecord r =
            ld == nullptr ? detail::processDefaults() : detail::findRecord(ld).value_or(detail::processDefaults());
        if (option == OPT_SASL_KRB5_ERROR) {
            *static_cast<int*>(value) = r.krb5Error;
        } else if (option == OPT_SASL_USE_MACHINE_CREDS) {
            *static_cast<int*>(value) = r.useMachineCreds ? 1 : 0;
        } else if (option == OPT_SASL_MACHINE_CCACHE || option == OPT_SASL_MACHINE_KEYTAB) {
            const std::string& text = option == OPT_SASL_MACHINE_CCACHE ? r.machineCcache : r.machineKeytab;
            *static_cast<char**>(value) = ber_strdup(text.c_str());
            if (*static_cast<char**>(value) == nullptr)
                return LDAP_NO_MEMORY;
        } else {
            detail::ExtRecord copy = r;
            *static_cast<void**>(value) = hookField(copy, option);
        }
        return LDAP_OPT_SUCCESS;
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
