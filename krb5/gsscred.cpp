#include "krb5/gsscred.h"

#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>

#include <cstdarg>
#include <cstdio>

#include "krb5/kerb_wrap.h"
#include "krb5/krb5_files.h"
#include "krb5/krb5ext/gssext.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/mutex.h"

namespace vexo {
namespace {

const char kGssCredChannel[] = "util.kerberos.gsscred";

// Serialises the thread's GSS cache name with the acquisition; a static
// object so that initialisers running before main may use it.
Mutex g_ccacheNameMutex;

LoggerPtr gssCredLogger() { return getLogger(kGssCredChannel); }

[[noreturn]] __attribute__((format(printf, 3, 4))) void raiseGssCredError(int line, long code, const char* format, ...)
{
    char message[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    throw GSSCredException(__FILE__, line, message, static_cast<int>(code));
}

struct ContextPrincipal {
    krb5_context context;
    krb5_principal principal = nullptr;
    ~ContextPrincipal()
    {
        if (principal != nullptr)
            krb5_free_principal(context, principal);
    }
};

struct GssName {
    gss_name_t name = GSS_C_NO_NAME;
    ~GssName()
    {
        OM_uint32 minor = 0;
        if (name != GSS_C_NO_NAME)
            gss_release_name(&minor, &name);
    }
};

}  // namespace

GSSCredential::~GSSCredential() { release(); }

void GSSCredential::release()
{
    if (m_cred == GSS_C_NO_CREDENTIAL)
        return;
    OM_uint32 minor = 0;
    gss_release_cred(&minor, &m_cred);
    m_cred = GSS_C_NO_CREDENTIAL;
    m_principal.clear();
}

gss_cred_id_t GSSCredential::acquireCred(const char* ccacheName)
{
    if (ccacheName == nullptr)
        return GSS_C_NO_CREDENTIAL;
    VEXO_LOG(gssCredLogger(), Logger::TRACE, "Acquire non-default credentials (ccacheName=%s).\n", ccacheName);
    KerberosContext context;
    KerberosCCache cache(context.get());
    const krb5_error_code rc = krb5_cc_resolve(context.get(), ccacheName, &cache.cache);
    if (rc != 0)
        raiseGssCredError(__LINE__, rc, "GSSCredential::acquireCred- krb5_cc_resolve() failed - ccname=%s", ccacheName);
    cache.close = true;
    m_ccacheName = ccacheName;
    return acquireCred(cache.cache);
}

gss_cred_id_t GSSCredential::acquireCred(krb5_ccache cache)
{
    KerberosContext context;
    if (m_ccacheName.empty()) {
        const char* name = krb5_cc_get_name(context.get(), cache);
        if (name != nullptr)
            m_ccacheName = name;
    }
    if (m_ccacheName.empty()) {
        VEXO_LOG(gssCredLogger(), Logger::WARN, "Using the default credential\n");
        m_cred = GSS_C_NO_CREDENTIAL;
        return GSS_C_NO_CREDENTIAL;
    }

    ContextPrincipal client{context.get()};
    krb5_error_code rc = checkCCacheFile(context.get(), cache);
    if (rc == 0)
        rc = krb5_cc_get_principal(context.get(), cache, &client.principal);
    if (rc != 0)
        raiseGssCredError(__LINE__, rc, "GSSCredential::acquireCred - unable to get principal for given ccache \n");
    char* text = nullptr;
    rc = krb5_unparse_name(context.get(), client.principal, &text);
    if (rc != 0)
        raiseGssCredError(__LINE__, rc, "GSSCredential::acquireCred - failed to unparse name for given ccache\n");
    const std::string principal(text);
    krb5_free_unparsed_name(context.get(), text);

    GssName desired;
    desired.name = importGSSName(principal, GSS_C_NT_USER_NAME);

    Lock lock(g_ccacheNameMutex);
    VEXO_LOG(gssCredLogger(), Logger::TRACE,
             "GSSCredential::acquireCred - obtained mutex for default GSS CCache Name\n");
    OM_uint32 minor = 0;
    OM_uint32 major = gss_krb5_ccache_name(&minor, m_ccacheName.c_str(), nullptr);
    if (GSS_ERROR(major))
        raiseGssCredError(__LINE__, major,
                          "GSSCredential::acquireCred- update the gssCacheName to %s failed (minorStatus = %d)\n",
                          m_ccacheName.c_str(), static_cast<int>(minor));
    release();
    gss_cred_id_t acquired = GSS_C_NO_CREDENTIAL;
    major = gss_acquire_cred(&minor, desired.name, 0, GSS_C_NO_OID_SET, GSS_C_INITIATE, &acquired, nullptr, nullptr);
    if (GSS_ERROR(major)) {
        OM_uint32 ignored = 0;
        gss_krb5_restore_ccache_name(&ignored, nullptr);
        raiseGssCredError(__LINE__, major, "GSSCredential::acquireCred- acquire credential failed (minorStatus = %d)\n",
                          static_cast<int>(minor));
    }
    m_cred = acquired;
    m_principal = principal;
    major = gss_krb5_restore_ccache_name(&minor, nullptr);
    if (GSS_ERROR(major))
        raiseGssCredError(__LINE__, major,
                          "GSSCredential::acquireCred- restore gssCacheName failed (minorStatus = %d)\n",
                          static_cast<int>(minor));
    VEXO_LOG(gssCredLogger(), Logger::TRACE,
             "GSSCredential::acquireCred - released mutex for default GSS CCache Name\n");
    return m_cred;
}

gss_name_t GSSCredential::importGSSName(const std::string& name, gss_OID nameType)
{
    gss_buffer_desc text{name.size(), name.empty() ? nullptr : const_cast<char*>(name.data())};
    gss_name_t imported = GSS_C_NO_NAME;
    OM_uint32 minor = 0;
    const OM_uint32 major = gss_import_name(&minor, &text, nameType, &imported);
    if (GSS_ERROR(major))
        raiseGssCredError(__LINE__, major, "GSSCredential::importGSSName - failed to import name=%s", name.c_str());
    return imported;
}

void GSSCredential::setAllowableEtypes(int count, const int32_t* enctypes)
{
    if (enctypes == nullptr || count == 0) {
        VEXO_LOG(gssCredLogger(), Logger::DEBUG, "Removing the allowable enctypes restriction from credential.");
        enctypes = nullptr;
    }
    OM_uint32 minor = 0;
    const OM_uint32 major = gss_krb5_set_allowable_enctypes(&minor, m_cred, static_cast<OM_uint32>(count),
                                                            const_cast<krb5_enctype*>(enctypes));
    if (GSS_ERROR(major))
        raiseGssCredError(__LINE__, major, "GSSCredential::setAllowableEtypes - %s ",
                          krb5ErrorText(static_cast<long>(minor), " setting enctypes ").c_str());
}

void GSSCredential::announceOnlyAskedProtection()
{
    if (m_cred == GSS_C_NO_CREDENTIAL)
        return;
    OM_uint32 minor = 0;
    gss_buffer_desc empty{0, nullptr};
    const OM_uint32 major = gss_set_cred_option(&minor, &m_cred, GSS_KRB5_CRED_NO_CI_FLAGS_X, &empty);
    if (GSS_ERROR(major))
        raiseGssCredError(__LINE__, major, "GSSCredential::announceOnlyAskedProtection - %s ",
                          krb5ErrorText(static_cast<long>(minor), " setting the flags option ").c_str());
}

}  // namespace vexo
