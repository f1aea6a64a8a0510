// LDAPBinding: settings, handle life cycle and the small accessors.
#include "binding/ldapbind.h"

#include "binding/ldaputil.h"
#include "binding/ldapext/ldapext.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/shredder.h"
#include "runtime/string_util.h"
#include "adobject/adobject.h"
#include "binding/bind_logging.h"

#include <lber.h>
#include <ldap.h>

#include <cstdint>
#include <cstdlib>

namespace {

// The library's packet and BER dump classes: they print whole requests.
constexpr int kDebugPackets = 0x0002;
constexpr int kDebugBer = 0x0010;

struct timeval seconds(long s)
{
    struct timeval tv {};
    tv.tv_sec = s;
    tv.tv_usec = 0;
    return tv;
}

// Set on the thread that runs a simple bind while the library encodes, sends
// and answers it: its packet dumps would hold the password.
struct SimpleBindQuiet {
    bool active = false;
    bool noted = false;
};
thread_local SimpleBindQuiet t_quiet;

class QuietScope {
public:
    QuietScope() { t_quiet = SimpleBindQuiet{true, false}; }
    ~QuietScope() { t_quiet = SimpleBindQuiet{}; }
    QuietScope(const QuietScope&) = delete;
    QuietScope& operator=(const QuietScope&) = delete;
};

// "agentrix.ldap.sasl.maxbufsize": decimal, 0x hex or leading-0 octal, kept
// to 32 bits; 65536 when absent or empty.
}  // namespace

void ldapbinding_logger(const char* text)
{
    const vexo::LoggerPtr logger = vexo::getLogger("external.openldap");
    if (t_quiet.active) {
        if (!t_quiet.noted) {
            t_quiet.noted = true;
            VEXO_LOG(logger, vexo::Logger::DEBUG, "openldap output withheld during simple bind");
        }
        return;
    }
    VEXO_LOG(logger, vexo::Logger::DEBUG, "%s", text != nullptr ? text : "");
}

void LDAPBinding::connectToServer(const std::string& server)
{
    vexo::Lock lock(m_mutex);
    unBind();
    LDAP* ld = server.find("://") != std::string::npos ? lx::initialize(server) : lx::init(server, 0);
    if (ld == nullptr)
        throw LDAPException(__FILE__, __LINE__, "ldap init", 0);
    // A failure below leaves the new handle here; the next connect, unBind
    // or the destructor releases it.
    setHandle(ld);
    applyPacketEncryption();

    const struct timeval socketTimeout = seconds(vexo::Props().getTime("agentrix.ldap.socket.timeout", 's', 5));
    int rc = ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &socketTimeout);
    if (rc != LDAP_OPT_SUCCESS)
        throw LDAPException(__FILE__, __LINE__, ldapErrorMessage(ld, rc, "set network timeout"), rc);
    rc = ldap_set_option(ld, LDAP_OPT_TIMEOUT, &socketTimeout);
    if (rc != LDAP_OPT_SUCCESS)
        throw LDAPException(__FILE__, __LINE__, ldapErrorMessage(ld, rc, "set api timeout"), rc);
    rc = ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    if (rc != LDAP_OPT_SUCCESS)
        throw LDAPException(__FILE__, __LINE__, "set whether to chase referral", rc);
    const int version = LDAP_VERSION3;
    rc = ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    if (rc != LDAP_OPT_SUCCESS)
        throw LDAPException(__FILE__, __LINE__, ldapErrorMessage(ld, rc, "set version 3"), rc);
    const ber_len_t maxBuf = vexo::bind::saslMaxBufSetting();
    lx::setOption(ld, lx::OPT_SASL_MAXBUF, &maxBuf);  // only our SASL client reads it
}

void LDAPBinding::simpleBind(const char* user, const char* password)
{
    vexo::Lock lock(m_mutex);
    const char* who = user != nullptr ? user : "";
    LDAP* ld = m_ld;
    if (ld == nullptr)
        throw LDAPException(__FILE__, __LINE__,
                            ldapErrorMessagef(nullptr, LDAP_SERVER_DOWN, "simple_bind user:%s", who),
                            LDAP_SERVER_DOWN);
    // The library gets a copy that is wiped when the bind is over.
    vexo::Shredder secret(password != nullptr ? password : "");
    struct berval credentials {};
    credentials.bv_len = secret.size();
    credentials.bv_val = const_cast<char*>(secret.data());
    int rc = LDAP_SUCCESS;
    {
        QuietScope quiet;
        rc = lx::saslBindS(ld, who, LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr, nullptr);
    }
    if (rc != LDAP_SUCCESS)
        throw LDAPException(__FILE__, __LINE__, ldapErrorMessagef(ld, rc, "simple_bind user:%s", who), rc);
}

void LDAPBinding::waitResult(int msgid, vexo::ADObject& entry, const char* operation)
{
    vexo::Lock lock(m_mutex);
    LDAP* ld = m_ld;
    const std::string dn = vexo::getStringAttr(entry, "_dn", "");
    // Seconds -1 is "no limit" to the library; a null pointer would be its
    // API time-out instead.
    struct timeval timeout = m_timeout;
    LDAPMessage* result = nullptr;
    const int rc = lx::result(ld, msgid, LDAP_MSG_ALL, &timeout, &result);
    vexo::bind::MessageGuard guard(result);
    if (rc == -1) {
        const int code = ldapErrno();
        throw LDAPException(__FILE__, __LINE__,
                            ldapErrorMessagef(ld, code, "ldap_result %s %s", operation, dn.c_str()), code);
    }
    if (rc == 0 || result == nullptr) {
        ldap_abandon_ext(ld, msgid, nullptr, nullptr);
        throw LDAPException(__FILE__, __LINE__,
                            ldapErrorMessagef(ld, LDAP_TIMEOUT, "%s %s", operation, dn.c_str()), LDAP_TIMEOUT);
    }
    // Also leaves the server's texts and referrals in the handle for the
    // messages below.
    int code = LDAP_SUCCESS;
    const int parsed = ldap_parse_result(ld, result, &code, nullptr, nullptr, nullptr, nullptr, 0);
    if (parsed != LDAP_SUCCESS)
        code = parsed;
    if (code == LDAP_SUCCESS)
        return;
    if (code == LDAP_REFERRAL) {
        char** urls = nullptr;
        if (ldap_get_option(ld, LDAP_OPT_REFERRAL_URLS, &urls) == LDAP_OPT_SUCCESS && urls != nullptr
            && urls[0] != nullptr) {
            std::string first(urls[0]);
            ldap_memvfree(reinterpret_cast<void**>(urls));
            if (first.size() > 511)
                first.resize(511);
            throw LDAPReferralException(__FILE__, __LINE__, first, LDAP_REFERRAL);
        }
        if (urls != nullptr)
            ldap_memvfree(reinterpret_cast<void**>(urls));
        throw LDAPException(
            __FILE__, __LINE__,
            ldapErrorMessagef(ld, code, "No ldap referrals supplied for %s %s", operation, dn.c_str()), code);
    }
    throw LDAPException(__FILE__, __LINE__,
                        ldapErrorMessagef(ld, code, "ldap_result2error %s %s", operation, dn.c_str()), code);
}

int LDAPBinding::libraryDebugLevel()
{
    vexo::Properties& props = vexo::Props();
    const std::string enabled = vexo::toLower(props.get("openldap.logging.enabled", ""));
    if (enabled != "true" && enabled != "yes" && enabled != "1")
        return 0;
    const std::string level = props.get("openldap.logging.level", "");
    if (level.empty())
        return -1 & ~(kDebugPackets | kDebugBer);
    return static_cast<int>(std::strtol(level.c_str(), nullptr, 10));
}

LDAPBinding::LDAPBinding()
{
    vexo::Properties& props = vexo::Props();
    const long timeout = props.getTime("agentrix.ldap.timeout", 's', 7);
    const long searchTimeout = props.getTime("agentrix.ldap.timeout.search", 's', static_cast<int>(timeout * 2));
    m_timeout = seconds(timeout);
    m_searchTimeout = seconds(searchTimeout);
    LDAPBinding::readProperties();

    const int level = libraryDebugLevel();
    if (level != 0) {
        // Process-wide library settings; every binding sets them again.
        // Through ours: this may be the first call into the library, whose
        // own configuration reading must pass our file rules.
        lx::setOption(nullptr, LDAP_OPT_DEBUG_LEVEL, &level);
        ber_set_option(nullptr, LBER_OPT_LOG_PRINT_FN, reinterpret_cast<const void*>(&ldapbinding_logger));
        ber_set_option(nullptr, LBER_OPT_DEBUG_LEVEL, &level);
    }
}

LDAPBinding::~LDAPBinding()
{
    vexo::Lock lock(m_mutex);
    if (m_ld != nullptr) {
        lx::unbind(m_ld);
        m_ld = nullptr;
    }
}

void LDAPBinding::readProperties()
{
    const std::string value = vexo::toUpper(vexo::Props().get("agentrix.ldap.packet.encrypt", "ALLOWED"));
    if (value == "ALLOWED") {
        m_packetEncryption = PE_ALLOWED;
    } else if (value == "REQUIRED") {
        m_packetEncryption = PE_REQUIRED;
    } else if (value == "DISABLED") {
        m_packetEncryption = PE_DISABLED;
    } else if (value == "SIGNONLY") {
        m_packetEncryption = PE_SIGNONLY;
    } else {
        VEXO_LOG(vexo::getLogger(vexo::bind::kLdapChannel), vexo::Logger::WARN,
                 "Invalid encryption option, value allowed is used.\n");
        m_packetEncryption = PE_ALLOWED;
    }
}

int LDAPBinding::securityLevel(int packetEncryption) noexcept
{
    switch (packetEncryption) {
    case PE_DISABLED:
        return 0;
    case PE_ALLOWED:
        return 1;
    case PE_REQUIRED:
        return 2;
    case PE_SIGNONLY:
        return 3;
    default:
        return 1;
    }
}

int LDAPBinding::applyPacketEncryption()
{
    const int level = securityLevel(m_packetEncryption);
    return lx::setOption(m_ld, lx::OPT_SASL_SSF_LEVEL, &level);
}

std::string LDAPBinding::getServer()
{
    return m_server;
}

void LDAPBinding::setServer(const std::string& server)
{
    m_server = server;
}

void LDAPBinding::unBind()
{
    vexo::Lock lock(m_mutex);
    if (m_ld != nullptr)
        lx::unbind(m_ld);
    m_ld = nullptr;
}

bool LDAPBinding::isConnected()
{
    vexo::Lock lock(m_mutex);
    if (m_ld == nullptr)
        return false;
    const int code = ldapErrno();
    return code != LDAP_SERVER_DOWN && code != LDAP_CONNECT_ERROR;
}

int LDAPBinding::ldapErrno()
{
    LDAP* ld = m_ld;
    if (ld == nullptr)
        return -1;
    int code = 0;
    if (ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &code) != LDAP_OPT_SUCCESS)
        return -1;
    return code;
}

int LDAPBinding::ldapDefPort()
{
    LDAP* ld = m_ld;
    if (ld == nullptr)
        return -1;
    int port = -1;
    if (lx::getOption(ld, lx::OPT_DEFAULT_PORT, &port) != LDAP_OPT_SUCCESS)
        return -1;
    return port;
}

void LDAPBinding::setTimeout(int64_t seconds, int64_t microseconds)
{
    m_timeout.tv_sec = seconds;
    m_timeout.tv_usec = microseconds;
}

void LDAPBinding::setSearchTimeout(int64_t seconds, int64_t microseconds)
{
    m_searchTimeout.tv_sec = seconds;
    m_searchTimeout.tv_usec = microseconds;
}
