// ADBinding: connecting to one controller (handle, root DSE, domain check,
// controls, SASL GSSAPI bind, audit events, mixed mode).
#include "binding/adbinding.h"

#include "audit/audit_trail.h"
#include "krb5/aduser.h"
#include "binding/ldapext/ldapext.h"
#include "discovery/dcinfo.h"
#include "discovery/netstate.h"
#include "krb5/aduser.h"
#include "krb5/kerb_wrap.h"
#include "krb5/krb5_files.h"
#include "krb5/memory_ccache.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "wire/dn.h"
#include "binding/bind_logging.h"
#include "binding/ldaputil.h"

#include <arpa/inet.h>
#include <ldap.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

namespace {

constexpr const char* kExtendedDNOid = "1.2.840.113556.1.4.529";
constexpr const char* kAuditProduct = "Vorantis Suite";
constexpr const char* kAuditCategory = "Trusted Path";
constexpr uint32_t kEventBindGranted = 2700;
constexpr uint32_t kEventBindDenied = 2701;
// Requested lifetime of the tickets a password binding obtains; the KDC's
// policy shortens it.
constexpr krb5_deltat kPasswordTicketLifetime = 31536000;

// The "Performance may be degraded" note is written once per process.
std::atomic<bool> g_mixedModeReported{false};

std::string withPort(const std::string& host, int port)
{
    return port != 0 ? host + ":" + std::to_string(port) : host;
}

void setHandleOption(LDAP* ld, int option, const void* value, const char* what)
{
    const int rc = lx::setOption(ld, option, value);
    if (rc != LDAP_OPT_SUCCESS)
        throw LDAPException(__FILE__, __LINE__, what, rc);
}

bool isServerDownOrTimeout(const VEXOException& error)
{
    const auto* ldap = dynamic_cast<const LDAPException*>(&error);
    return ldap != nullptr && (ldap->rc() == LDAP_SERVER_DOWN || ldap->rc() == LDAP_TIMEOUT);
}

int32_t levelOf(vexo::ADObject& root, const char* name)
{
    return root.attributeExists(name, true) ? root[name].toInt() : 0;
}

void audit(uint32_t event, const std::string& user, const std::string& target, const char* reason)
{
    const auto pid = static_cast<uint64_t>(::getpid());
    if (reason == nullptr)
        SetAuditTrailEvent(kAuditProduct, kAuditCategory, event, nullptr, nullptr, user.c_str(), nullptr, nullptr,
                           pid, AUDIT_PARAM_UTF8STRING, target.c_str(), AUDIT_PARAM_END);
    else
        SetAuditTrailEvent(kAuditProduct, kAuditCategory, event, nullptr, nullptr, user.c_str(), nullptr, nullptr,
                           pid, AUDIT_PARAM_UTF8STRING, target.c_str(), AUDIT_PARAM_UTF8STRING, reason,
                           AUDIT_PARAM_END);
}

// A library context copy freed on every path.
class ContextCopy {
public:
    explicit ContextCopy(vexo::KerberosContext* context)
    {
        if (context == nullptr)
            throw KerberosException(KRB5_CONFIG_CANTOPEN, vexo::krb5ErrorText(KRB5_CONFIG_CANTOPEN, "no context"),
                                    __FILE__, __LINE__);
        m_context = context->clone();
    }
    ~ContextCopy() { krb5_free_context(m_context); }
    ContextCopy(const ContextCopy&) = delete;
    ContextCopy& operator=(const ContextCopy&) = delete;
    krb5_context get() const { return m_context; }

private:
    krb5_context m_context = nullptr;
};

struct PrincipalHolder {
    krb5_context context;
    krb5_principal principal = nullptr;
    ~PrincipalHolder()
    {
        if (principal != nullptr)
            krb5_free_principal(context, principal);
    }
};

struct CredsHolder {
    krb5_context context;
    krb5_creds creds{};
    ~CredsHolder() { krb5_free_cred_contents(context, &creds); }
};

// The principal of the cache as text; false, silently, when the cache
// cannot be opened or holds no principal (the bind then reports it).
bool cachePrincipalName(krb5_context context, const std::string& cacheName, std::string& name)
{
    vexo::KerberosCCache cache(context);
    if (krb5_cc_resolve(context, cacheName.c_str(), &cache.cache) != 0)
        return false;
    cache.close = true;
    PrincipalHolder principal{context};
    if (vexo::checkCCacheFile(context, cache.cache) != 0 ||
        krb5_cc_get_principal(context, cache.cache, &principal.principal) != 0)
        return false;
    char* text = nullptr;
    const krb5_error_code code = krb5_unparse_name(context, principal.principal, &text);
    if (code != 0)
        throw KerberosException(code, vexo::krb5ErrorText(code, "unparse name"), __FILE__, __LINE__);
    name = text;
    krb5_free_unparsed_name(context, text);
    return true;
}

// MEMORY caches are looked up in a process-wide table.
bool isMemoryCache(const std::string& name)
{
    return name.rfind("MEMORY:", 0) == 0;
}

// The root DSE; a server-down or time-out failure is tried once more with
// doubled time-outs, and a second failure drops the controller from the
// network state.
vexo::ADObject readRootDSE(LDAPBinding& binding, const vexo::SrvEntry& entry, const std::string& text)
{
    const vexo::LoggerPtr log = vexo::bind::adLogger();
    try {
        return binding.LDAPBinding::fetch("", nullptr, "(objectclass=*)", false);
    } catch (const VEXOException& e) {
        VEXO_LOG(log, vexo::Logger::INFO, "ConnectToServer: fetch(\"\") from %s failed (Reason: %s)", text.c_str(),
                 e.what());
        if (!isServerDownOrTimeout(e))
            throw;
        std::exception_ptr failure;
        {
            TimeoutDoubler doubler(binding);
            VEXO_LOG(log, vexo::Logger::DEBUG, "Retrying fetch(\"\") after failure: %s", e.what());
            try {
                return binding.LDAPBinding::fetch("", nullptr, "(objectclass=*)", false);
            } catch (const VEXOException& second) {
                VEXO_LOG(log, vexo::Logger::DEBUG, "Second attempt at fetch(\"\") failed: %s", second.what());
                failure = std::current_exception();
            }
        }
        vexo::NetworkState::flushDC(entry.host);
        std::rethrow_exception(failure);
    }
}

// The binding's initial-credentials callback set on the handle.
void setCallbackOptions(LDAP* ld, const ADBinding& b)
{
    lx::setOption(ld, lx::OPT_SASL_GIC_CALLBACK, reinterpret_cast<const void*>(b.gicCallback));
    lx::setOption(ld, lx::OPT_SASL_GIC_CALLBACK_DATA, b.gicCallbackData.get());
    lx::setOption(ld, lx::OPT_SASL_GIC_DATA_COPY, reinterpret_cast<const void*>(b.gicDataCopy));
    lx::setOption(ld, lx::OPT_SASL_GIC_DATA_FREE, reinterpret_cast<const void*>(b.gicDataFree));
}

}  // namespace

void ADBinding::connectAndAuthenticate(const vexo::SrvEntry& entry, int port, int serviceType)
{
    if (serviceType != SERVICE_LDAP && serviceType != SERVICE_GC) {
        VEXO_LOG(vexo::bind::adLogger(), vexo::Logger::WARN, "Connecting to Service Without authentication");
        return;
    }
    connectToServer(entry, port);
    kerbAuthenticate();
    setConnectTime(::time(nullptr));

    if (!isW2K()) {
        setMixedMode(false);
        return;
    }
    bool mixed = false;
    try {
        const char* const attrs[] = {"nTMixedDomain", nullptr};
        vexo::ADObject root = LDAPBinding::fetch(defaultBase(), attrs, "(objectclass=*)", false);
        mixed = root && root.attributeExists("nTMixedDomain", true) && root["nTMixedDomain"].toInt() != 0;
    } catch (const VEXOException& e) {
        VEXO_LOG(vexo::bind::adLogger(), vexo::Logger::DEBUG,
                 "Error accessing root naming context for mmixed mode check: %s", e.what());
        mixed = false;
    }
    setMixedMode(mixed);
    if (mixed && !g_mixedModeReported.exchange(true)) {
        const std::string domain = getDomain();
        VEXO_LOG(vexo::bind::adLogger(), vexo::Logger::INFO,
                 "Domain %s running in NT mixed mode.  Performance may be degraded", domain.c_str());
    }
}

void ADBinding::connectToServer(const vexo::SrvEntry& entry, int port)
{
    const vexo::LoggerPtr log = vexo::bind::adLogger();
    std::string text = withPort(entry.host, entry.port);
    VEXO_LOG(log, vexo::Logger::DEBUG, "Connecting to %s", text.c_str());
    if (handle() != nullptr)
        unBind();

    // The address the controller answered at, so that the connection does
    // not depend on resolving its name; the name still makes the principal.
    if (const vexo::DCInfoPtr record = vexo::NetworkState::getDCInfo(entry.host, false)) {
        const std::string address = record->address.empty() ? entry.extra : record->address;
        if (!address.empty())
            text = withPort(address, entry.port);
    }

    LDAP* ld = lx::init(text, port);
    if (ld == nullptr)
        throw LDAPException(__FILE__, __LINE__, "ldap init", 0);
    // A failure while configuring leaves the handle for the next attempt
    // (or the destructor) to release.
    setHandle(ld);
    const long seconds = vexo::Props().getTime("agentrix.ldap.socket.timeout", 's', 5);
    applyPacketEncryption();
    setHandleOption(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF, "set whether to chase referral");
    const struct timeval timeout = {seconds, 0};
    setHandleOption(ld, LDAP_OPT_NETWORK_TIMEOUT, &timeout, "set network timeout");
    setHandleOption(ld, LDAP_OPT_TIMEOUT, &timeout, "set api timeout");
    const int version = LDAP_VERSION3;
    setHandleOption(ld, LDAP_OPT_PROTOCOL_VERSION, &version, "set version 3");
    const ber_len_t maxBuf = vexo::bind::saslMaxBufSetting();
    lx::setOption(ld, lx::OPT_SASL_MAXBUF, &maxBuf);

    try {
        vexo::ADObject root = readRootDSE(*this, entry, text);
        setDefaultBase(vexo::getStringAttr(root, "defaultNamingContext", ""));

        const std::string connected = vexo::dnToDomain(defaultBase());
        if (getDomain().empty() || getDomain() == "$$$" || isGC()) {
            setDomain(connected);
        } else if (getDomain() != connected) {
            throw vexo::BadDataException(__FILE__, __LINE__,
                                         "Connected to wrong domain. Expected " + getDomain() + ", connected to "
                                             + connected,
                                         0);
        }

        const bool w2k = levelOf(root, "domainFunctionality") == 0;
        setLevels(w2k, levelOf(root, "domainControllerFunctionality"), levelOf(root, "domainFunctionality"),
                  levelOf(root, "forestFunctionality"));
        if (log && log->isLevelEnabled(vexo::Logger::DEBUG)) {
            const std::string domain = getDomain();
            VEXO_LOG(log, vexo::Logger::DEBUG, "Connected root=%s, domain=%s functionality=%d",
                     defaultBase().c_str(), domain.c_str(), static_cast<int>(domainLevel()));
        }

        // Every request carries extended DNs, critical: an answer without
        // GUIDs and SIDs would be misread.
        char empty[] = "";
        LDAPControl extended{};
        extended.ldctl_oid = const_cast<char*>(kExtendedDNOid);
        extended.ldctl_value.bv_val = empty;
        extended.ldctl_value.bv_len = 0;
        extended.ldctl_iscritical = 1;
        LDAPControl* controls[] = {&extended, nullptr};
        setHandleOption(ld, LDAP_OPT_SERVER_CONTROLS, controls, "set extended DN");
        setSDFlags(sdFlagsValue() != 0 ? sdFlagsValue() : SD_DACL);

        {
            vexo::Lock lock(m_lock);
            LDAPBinding::setServer(vexo::toLower(entry.host));
        }
        int fd = -1;
        lx::getOption(handle(), LDAP_OPT_DESC, &fd);
        vexo::Lock lock(m_lock);
        std::memset(&m_peerAddress, 0, sizeof m_peerAddress);
        socklen_t size = sizeof m_peerAddress.in;
        if (fd >= 0)
            ::getpeername(fd, reinterpret_cast<struct sockaddr*>(&m_peerAddress.in), &size);
        if (log && log->isLevelEnabled(vexo::Logger::DEBUG)) {
            char address[INET_ADDRSTRLEN] = {};
            const bool ok = ::inet_ntop(AF_INET, &m_peerAddress.in.sin_addr, address, sizeof address) != nullptr;
            const std::string server = LDAPBinding::getServer();
            VEXO_LOG(log, vexo::Logger::DEBUG, "Address of %s is %s", server.c_str(), ok ? address : "EMPTY!");
        }
    } catch (const std::exception&) {
        unBind();
        throw;
    }
}

void ADBinding::kerbAuthenticate()
{
    const vexo::LoggerPtr log = vexo::bind::adLogger();
    const ContextCopy context(getKerberosContext());

    if (hasPassword()) {
        storePasswordCredentials(context.get());
    } else if (!m_cacheName.empty()) {
        std::string name;
        if (cachePrincipalName(context.get(), m_cacheName, name))
            m_userName = name;
    }

    const std::string server = getServer();
    const std::string domain = getDomain();
    const std::string target = "ldap/" + server + (domain.empty() ? "" : "@" + domain);
    LDAP* ld = handle();

    const std::string props = "GSSAPI_CRED_CACHE_NAME=" + getCacheName() + ",GSSAPI_KIV_TARGET_NAME=" + target;
    lx::setOption(ld, lx::OPT_SASL_SECPROPS, props.c_str());
    krb5_dc_locator_fn locator = nullptr;
    krb5_get_dc_locator_callback(context.get(), &locator);
    lx::setOption(ld, lx::OPT_SASL_DC_LOCATOR, reinterpret_cast<const void*>(locator));

    bool temporaryCallback = false;
    if (gicCallback == nullptr && hasPassword()) {
        VEXO_LOG(log, vexo::Logger::DEBUG, "get credential callback is not provided");
        gicCallback = ::gic_with_password_callback;
        gicCallbackData = std::make_shared<vexo::Shredder>(m_password->str());
        gicDataCopy = ::gic_shredder_callback_data_copy_function;
        gicDataFree = ::gic_shredder_callback_data_free_function;
        temporaryCallback = true;
    }
    setCallbackOptions(ld, *this);

    // The permitted list stands for the TGS list, which stock MIT does not
    // declare; it is the same unless krb5.conf narrows the TGS list.
    krb5_enctype* enctypes = nullptr;
    if (krb5_get_permitted_enctypes(context.get(), &enctypes) == 0 && enctypes != nullptr) {
        if (enctypes[0] != 0) {
            static_assert(sizeof(krb5_enctype) == sizeof(int32_t));
            lx::setOption(ld, lx::OPT_SASL_TGS_ENCTYPES, enctypes);
        }
        krb5_free_enctypes(context.get(), enctypes);
    }

    applyPacketEncryption();
    VEXO_LOG(log, vexo::Logger::DEBUG, "Performing LDAP binding with GSSAPI mechanisms to server - %s",
             server.c_str());
    const int rc = lx::saslInteractiveBind(ld, "GSSAPI", LDAP_SASL_QUIET);

    // From now on the credential cache alone authenticates.
    releasePassword();
    if (temporaryCallback) {
        gicCallback = nullptr;
        gicCallbackData.reset();
        gicDataCopy = nullptr;
        gicDataFree = nullptr;
        setCallbackOptions(ld, *this);
    }

    const std::string user = m_userName;
    if (rc == LDAP_SUCCESS) {
        audit(kEventBindGranted, user, target, nullptr);
        return;
    }
    if (rc == lx::SASL_KRB5_FAILURE) {
        int code = 0;
        lx::getOption(ld, lx::OPT_SASL_KRB5_ERROR, &code);
        const std::string reason = vexo::krb5ErrorText(code, "");
        audit(kEventBindDenied, user, target, reason.c_str());
        throw KerberosException(code,
                                "SASL bind to " + target + " - GSSAPI Mechanism with Kerberos error \"" + reason + "\"",
                                __FILE__, __LINE__);
    }
    const char* reason = ldap_err2string(rc);
    audit(kEventBindDenied, user, target, reason);
    throw LDAPException(__FILE__, __LINE__,
                        "SASL bind to " + target + " - GSSAPI Mechanism with LDAP error \"" + reason + "\"", rc);
}

void ADBinding::storePasswordCredentials(krb5_context context)
{
    PrincipalHolder principal{context};
    krb5_error_code code = krb5_parse_name(context, m_userName.c_str(), &principal.principal);
    if (code != 0)
        throw KerberosException(code, vexo::krb5ErrorText(code, "parse name"), __FILE__, __LINE__);

    CredsHolder creds{context};
    {
        vexo::Shredder password(m_password->str());
        std::string salt;
        code = vexo::getCredentialsByName(context, m_userName, password.str(), &creds.creds, salt, nullptr, nullptr,
                                          m_domain.c_str(), kPasswordTicketLifetime, nullptr);
        password.wipe();
    }
    if (code != 0)
        throw KerberosException(code, vexo::krb5ErrorText(code, "get creds"), __FILE__, __LINE__);

    // Closed, never destroyed: the binding destroys its own cache when it
    // goes.
    std::unique_ptr<vexo::Lock> memoryLock;
    if (isMemoryCache(m_cacheName))
        memoryLock = std::make_unique<vexo::Lock>(vexo::MemoryCCache::sharedMutex());
    vexo::KerberosCCache cache(context);
    code = krb5_cc_resolve(context, m_cacheName.c_str(), &cache.cache);
    if (code != 0)
        throw KerberosException(code, vexo::krb5ErrorText(code, "resolve ccache"), __FILE__, __LINE__);
    cache.close = true;
    code = krb5_cc_initialize(context, cache.cache, principal.principal);
    if (code != 0)
        throw KerberosException(code, vexo::krb5ErrorText(code, "initialize ccache"), __FILE__, __LINE__);
    code = krb5_cc_store_cred(context, cache.cache, &creds.creds);
    if (code != 0)
        throw KerberosException(code, vexo::krb5ErrorText(code, "store creds"), __FILE__, __LINE__);
}
