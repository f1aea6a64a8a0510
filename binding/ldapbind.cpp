// LDAPBinding: settings, handle life cycle and the small accessors.
#include "binding/ldapbind.h"

#include "binding/ldapext/ldapext.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"

#include <lber.h>
#include <ldap.h>

#include <cstdlib>

namespace {

constexpr const char* kChannel = "base.bind.ldap";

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

}  // namespace

void ldapbinding_logger(const char* text)
{
    VEXO_LOG(vexo::getLogger("external.openldap"), vexo::Logger::DEBUG, "%s", text != nullptr ? text : "");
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
        ldap_set_option(nullptr, LDAP_OPT_DEBUG_LEVEL, &level);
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
        VEXO_LOG(vexo::getLogger(kChannel), vexo::Logger::WARN, "Invalid encryption option, value allowed is used.\n");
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
