#include "krb5/gsskerberos.h"

#include <unistd.h>

#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audit/audit_trail.h"
#include "krb5/find_kdc.h"
#include "krb5/gsskerberos_internal.h"
#include "krb5/krb5cache.h"
#include "krb5/krb5conf.h"
#include "krb5/krb5ext/gssext.h"
#include "runtime/log.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "wire/netbuf.h"

namespace vexo {
namespace {

// The lucid form (version 1) of a context. Stock
// gss_krb5_export_lucid_sec_context deletes the context after the export;
// asking the mechanism by OID, as that function does, leaves it usable for
// the later steps and for message protection. Null with *minor on failure.
gss_krb5_lucid_context_v1_t* exportLucid(gss_ctx_id_t context, OM_uint32* minor)
{
    // GSS_KRB5_EXPORT_LUCID_SEC_CONTEXT_OID followed by the version.
    static const unsigned char kOid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02, 0x05, 0x06, 0x01};
    gss_OID_desc request{sizeof(kOid), const_cast<unsigned char*>(kOid)};
    gss_buffer_set_t data = GSS_C_NO_BUFFER_SET;
    *minor = 0;
    const OM_uint32 major = gss_inquire_sec_context_by_oid(minor, context, &request, &data);
    gss_krb5_lucid_context_v1_t* lucid = nullptr;
    if (!GSS_ERROR(major) && data != GSS_C_NO_BUFFER_SET && data->count == 1 &&
        data->elements[0].length == sizeof(void*))
        std::memcpy(&lucid, data->elements[0].value, sizeof(void*));
    else if (!GSS_ERROR(major))
        *minor = static_cast<OM_uint32>(EINVAL);
    OM_uint32 ignored = 0;
    gss_release_buffer_set(&ignored, &data);
    return lucid;
}

}  // namespace

// --- GSS ---------------------------------------------------------------

GSS::GSS(const char* name, int level) : targetName(name != nullptr ? name : ""), securityLevel(level) {}

const char* GSS::getTargetName() { return targetName.c_str(); }
void GSS::setTargetName(const std::string& name) { targetName = name; }
void GSS::setTargetName(const char* name) { targetName = name != nullptr ? name : ""; }
int GSS::getSecurityLevel() { return securityLevel; }
int GSS::setSecurityLevel(int level)
{
    const int previous = securityLevel;
    securityLevel = level;
    return previous;
}
void GSS::release() {}
int GSS::reserved() { return 0; }
void GSS::getMIC(const unsigned char*, int, NetBuf&) {}
void GSS::verifyMIC(const unsigned char*, int, const unsigned char*, int) {}
void GSS::wrap(const unsigned char*, int, NetBuf&) {}
void GSS::unwrap(const unsigned char*, int, NetBuf&) {}
unsigned GSS::getFlags() { return flags; }

// --- GSSKerberos: life cycle and callbacks ------------------------------

GSSKerberos::GSSKerberos() { resetCallbacks(); }

GSSKerberos::GSSKerberos(const char* name, int level) : GSS(name, level) { resetCallbacks(); }

GSSKerberos::~GSSKerberos()
{
    GSSKerberos::release();
    OM_uint32 minor = 0;
    if (m_nameImported)
        gss_release_name(&minor, &m_gssName);
    m_credential.release();
    m_gicData.reset();
}

krb5_dc_locator_fn GSSKerberos::resetCallbacks()
{
    m_securityContext = GSS_C_NO_CONTEXT;
    m_lucidContext = nullptr;
    m_gicCallback = nullptr;
    m_dcLocator = krb5_dc_locator_callback;
    return m_dcLocator;
}

void GSSKerberos::useDcLocator(const void* enable)
{
    if (enable != nullptr)
        m_dcLocator = krb5_dc_locator_callback;
}

void GSSKerberos::setGicCallback(krb5_gic_fn callback, const std::shared_ptr<void>& data, krb5_gic_copy_fn copy,
                                 krb5_gic_free_fn freeFn)
{
    if (callback != nullptr)
        m_gicCallback = callback;
    if (data)
        m_gicData = data;
    if (copy != nullptr)
        m_gicCopy = copy;
    if (freeFn != nullptr)
        m_gicFree = freeFn;
}

void GSSKerberos::setTargetName(const std::string& name)
{
    GSS::setTargetName(name);
    initGSSName();
}

void GSSKerberos::setTargetName(const char* name)
{
    GSS::setTargetName(name);
    initGSSName();
}

void GSSKerberos::release()
{
    OM_uint32 minor = 0;
    if (m_nameImported) {
        gss_release_name(&minor, &m_gssName);
        m_gssName = GSS_C_NO_NAME;
        m_nameImported = false;
    }
    deleteSecurityContext();
    m_credential.release();
    if (m_lucidContext != nullptr) {
        gss_krb5_free_lucid_sec_context(&minor, m_lucidContext);
        m_lucidContext = nullptr;
    }
}

void GSSKerberos::deleteSecurityContext()
{
    if (m_securityContext == GSS_C_NO_CONTEXT)
        return;
    OM_uint32 minor = 0;
    gss_delete_sec_context(&minor, &m_securityContext, GSS_C_NO_BUFFER);
    m_securityContext = GSS_C_NO_CONTEXT;
}

// --- credentials and names ---------------------------------------------

std::string GSSKerberos::initCredentials(const char* cacheName, krb5_dc_locator_fn locator)
{
    m_dcLocator = locator != nullptr ? locator : krb5_dc_locator_callback;
    std::string name;
    if (cacheName == nullptr || *cacheName == '\0') {
        name = Krb5CCacheRegistry::instance().findUserCCache(::getuid(), true);
    } else {
        VEXO_LOG(gssKerberosLogger(), Logger::TRACE, "Acquire non-default credentials (ccacheName=%s).", cacheName);
        name = cacheName;
    }
    try {
        m_credential.acquireCred(name.c_str());
    } catch (const GSSCredException& e) {
        raiseGssKerberosError(__LINE__, static_cast<OM_uint32>(e.rc()), "gss_acquire_cred() failed");
    }
    return name;
}

gss_name_t GSSKerberos::importGSSName(const char* name, char** parsedName)
{
    const std::string given = name != nullptr ? name : "";
    std::string text = given;
    krb5_context context = m_kerberosContext.clone();
    struct Owned {
        krb5_context context;
        krb5_principal principal = nullptr;
        ~Owned()
        {
            if (principal != nullptr)
                krb5_free_principal(context, principal);
            krb5_free_context(context);
        }
    } owned{context};
    const krb5_error_code rc = krb5_parse_name(context, given.c_str(), &owned.principal);
    VEXO_LOG(gssKerberosLogger(), Logger::DEBUG, "GSSKeberos::importGSSName: name:%s, rc=%d", given.c_str(), rc);
    if (rc == 0) {
        char* unparsed = nullptr;
        const krb5_error_code urc = krb5_unparse_name(context, owned.principal, &unparsed);
        if (urc != 0)
            throw KerberosException(urc, krb5ErrorText(urc, "unparse name"), "krb5/kerb_wrap.h", __LINE__);
        text = unparsed;
        krb5_free_unparsed_name(context, unparsed);
        if (parsedName != nullptr)
            *parsedName = strdup(text.c_str());
        VEXO_LOG(gssKerberosLogger(), Logger::DEBUG, "GSSKeberos::importGSSName: import GSS using parsed name: %s",
                 text.c_str());
    } else {
        VEXO_LOG(gssKerberosLogger(), Logger::DEBUG,
                 "GSSKeberos::importGSSName: Failed to krb_parse_name:%s, rc=%d, continue ...", given.c_str(), rc);
    }
    return m_credential.importGSSName(text, const_cast<gss_OID>(GSS_KRB5_NT_PRINCIPAL_NAME));
}

void GSSKerberos::initGSSName()
{
    OM_uint32 minor = 0;
    if (m_nameImported) {
        gss_release_name(&minor, &m_gssName);
        m_gssName = GSS_C_NO_NAME;
        m_nameImported = false;
    }
    char* parsed = nullptr;
    m_gssName = importGSSName(targetName.c_str(), &parsed);
    m_nameImported = true;
    if (parsed != nullptr) {
        VEXO_LOG(gssKerberosLogger(), Logger::DEBUG, "Target service name updated from %s to %s ", targetName.c_str(),
                 parsed);
        targetName = parsed;
        std::free(parsed);
    }
}

void GSSKerberos::setAllowableEtypes()
{
    const std::string::size_type at = targetName.rfind('@');
    const std::string realm = at == std::string::npos ? std::string() : targetName.substr(at + 1);
    VEXO_LOG(gssKerberosLogger(), Logger::TRACE, "GSSKerberos::setAllowableEtypes for realm '%s'", realm.c_str());
    std::vector<int32_t> enctypes(static_cast<size_t>(krb5_max_enctypes()) + 1, 0);
    const int count = getKrb5EncList(enctypes.data(), static_cast<int>(enctypes.size()), realm);
    // The library's default credential has no handle to restrict.
    if (m_credential.cred() == GSS_C_NO_CREDENTIAL)
        return;
    m_credential.setAllowableEtypes(count, enctypes.data());
}

// --- establishment -----------------------------------------------------

void GSSKerberos::audit(bool granted, OM_uint32 minor)
{
    const char* user = m_credential.cred() != GSS_C_NO_CREDENTIAL ? m_credential.principal().c_str() : "";
    if (granted) {
        SetAuditTrailEvent("Vorantis Suite", "Trusted Path", 2700, nullptr, nullptr, user, nullptr, nullptr,
                           static_cast<uint64_t>(::getpid()), AUDIT_PARAM_UTF8STRING, targetName.c_str(),
                           AUDIT_PARAM_END);
    } else {
        // The library's table text of the code (this context holds no
        // message of its own for it).
        const std::string reason =
            krb5ContextErrorText(m_kerberosContext.get(), static_cast<krb5_error_code>(minor));
        SetAuditTrailEvent("Vorantis Suite", "Trusted Path", 2701, nullptr, nullptr, user, nullptr, nullptr,
                           static_cast<uint64_t>(::getpid()), AUDIT_PARAM_UTF8STRING, targetName.c_str(),
                           AUDIT_PARAM_UTF8STRING, reason.c_str(), AUDIT_PARAM_END);
    }
}

int GSSKerberos::initSecurityContext(const unsigned char* input, int inputLength, NetBuf& output,
                                     unsigned requestFlags)
{
    if (getSecurityLevel() <= 0)
        return 0;
    output.setCursor(0);
    const OM_uint32 wanted = requestFlags | GSS_C_MUTUAL_FLAG | GSS_C_REPLAY_FLAG | GSS_C_SEQUENCE_FLAG;
    if (!m_nameImported)
        initGSSName();

    gss_buffer_desc inputToken{0, nullptr};
    gss_buffer_t inputPtr = GSS_C_NO_BUFFER;
    if (input != nullptr && inputLength > 0) {
        inputToken.length = static_cast<size_t>(inputLength);
        inputToken.value = const_cast<unsigned char*>(input);
        inputPtr = &inputToken;
    }

    OM_uint32 minor = 0;
    if (m_dcLocator != nullptr &&
        GSS_ERROR(gss_init_server_locator(&minor, &m_securityContext, GSS_C_NO_OID, m_dcLocator)))
        raiseGssKerberosError(__LINE__, minor, "gss_init_server_locator failed");
    if (m_gicCallback != nullptr &&
        GSS_ERROR(gss_init_gic_callback(&minor, &m_securityContext, GSS_C_NO_OID, m_gicCallback, m_gicData.get(),
                                        m_gicCopy, m_gicFree)))
        raiseGssKerberosError(__LINE__, minor, "gss_init_gic_callback failed");
    setAllowableEtypes();

    // A DCE-style context that is to sign only must not announce sealing,
    // which the mechanism would otherwise add by itself.
    if (inputPtr == GSS_C_NO_BUFFER && (requestFlags & GSS_C_DCE_STYLE) &&
        !(requestFlags & GSS_C_CONF_FLAG)) {
        try {
            m_credential.announceOnlyAskedProtection();
        } catch (const GSSCredException& e) {
            raiseGssKerberosError(__LINE__, static_cast<OM_uint32>(e.rc()), "gss_set_cred_option() failed");
        }
    }
    const gss_cred_id_t cred = m_credential.cred();
    const std::string ccacheName = cred != GSS_C_NO_CREDENTIAL ? m_credential.ccacheName() : std::string();
    gss_buffer_desc outputToken{0, nullptr};
    OM_uint32 returned = 0;
    const OM_uint32 major = vx_gss_init_sec_context(
        &minor, cred, &m_securityContext, m_gssName, GSS_C_NO_OID, wanted, 0, GSS_C_NO_CHANNEL_BINDINGS, inputPtr,
        nullptr, &outputToken, &returned, nullptr, ccacheName.c_str());
    struct Released {
        gss_buffer_desc* buffer;
        ~Released()
        {
            OM_uint32 ignored = 0;
            gss_release_buffer(&ignored, buffer);
        }
    } released{&outputToken};
    if (outputToken.value != nullptr && outputToken.length != 0)
        output.putData(outputToken.value, outputToken.length);

    if (major != GSS_S_COMPLETE && major != GSS_S_CONTINUE_NEEDED) {
        audit(false, minor);
        raiseGssKerberosError(__LINE__, minor, "initSecurityContext - gss_init_sec_context failed");
    }
    if (major == GSS_S_COMPLETE)
        audit(true, minor);
    flags = returned & wanted;
    VEXO_LOG(gssKerberosLogger(), Logger::DEBUG, "Confidentiality=%s; Integrity checking=%s",
             (flags & GSS_C_CONF_FLAG) ? "enabled" : "disabled", (flags & GSS_C_INTEG_FLAG) ? "enabled" : "disabled");
    // Stock MIT exports only established contexts.
    if (major == GSS_S_COMPLETE)
        updateLucidContext(true);
    return major == GSS_S_COMPLETE ? 0 : 1;
}

void GSSKerberos::updateLucidContext(bool force)
{
    VEXO_LOG(gssKerberosLogger(), Logger::TRACE, "Exports lucid context from GSS context, force to export=%d.",
             force ? 1 : 0);
    if (!force && m_lucidContext != nullptr)
        return;
    OM_uint32 minor = 0;
    if (m_lucidContext != nullptr) {
        gss_krb5_free_lucid_sec_context(&minor, m_lucidContext);
        m_lucidContext = nullptr;
    }
    m_lucidContext = exportLucid(m_securityContext, &minor);
    if (m_lucidContext == nullptr)
        raiseGssKerberosError(__LINE__, minor, "updateLucidContext - failed to export LUCID context failed");
}

std::string GSSKerberos::getCryptoKey()
{
    VEXO_LOG(gssKerberosLogger(), Logger::TRACE, "Retrieve Session key .... ");
    updateLucidContext(false);
    const gss_krb5_lucid_key_t* key = nullptr;
    switch (m_lucidContext->protocol) {
    case 0:
        key = &m_lucidContext->rfc1964_kd.ctx_key;
        break;
    case 1:
        VEXO_LOG(gssKerberosLogger(), Logger::TRACE, "Using version 2 (RFC4121) key; use acceptor subkey?: %lu.",
                 static_cast<unsigned long>(m_lucidContext->cfx_kd.have_acceptor_subkey));
        key = m_lucidContext->cfx_kd.have_acceptor_subkey ? &m_lucidContext->cfx_kd.acceptor_subkey
                                                          : &m_lucidContext->cfx_kd.ctx_key;
        break;
    default: {
        char message[512];
        std::snprintf(message, sizeof(message), "GSSKerberos::getCryptoKey - Session Key protocol unknown - %d.",
                      static_cast<int>(m_lucidContext->protocol));
        throw KerberosException(-1, message, GSS_KERBEROS_SOURCE, __LINE__);
    }
    }
    return std::string(static_cast<const char*>(key->data), key->length);
}

}  // namespace vexo
