// vexo::UDPBinding: construction values, the connectionless connect and the
// two requests that connect on first use.
#include "binding/udpbind.h"

#include "binding/ldapext/ldapext.h"
#include "runtime/log.h"
#include "discovery/netstate.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"

#include <ldap.h>

namespace vexo {
namespace {

constexpr const char* kChannel = "base.bind.udp";
constexpr int kLdapPort = 389;

// Sets one handle option or raises the table's text with the library code.
void setUdpOption(LDAP* ld, int option, const void* value, const char* text)
{
    // value is handed to the library unchanged: a pointer to the data for most options, or
    // LDAP_OPT_OFF itself for an on/off option.
    const int rc = ldap_set_option(ld, option, value);
    if (rc != LDAP_OPT_SUCCESS)
        throw LDAPException(__FILE__, __LINE__, text, rc);
}

// host:389 for a server the network state knows; the caller's text else.
std::string hostText(const std::string& server)
{
    const DCInfoPtr record = NetworkState::getDCInfo(server, false);
    if (!record)
        return server;
    const std::string host = record->address.empty() ? toLower(server) : record->address;
    return host + ":" + std::to_string(kLdapPort);
}

// host[:port] split as the library's host option reads it; without a port
// the LDAP port. A text with several colons (IPv6) stays whole and is refused
// by the IPv4-only resolution.
void splitHostPort(const std::string& text, std::string& host, int& port)
{
    // The defaults are set first, so each early return below leaves the whole text as host and 389
    // as port.
    host = text;
    port = kLdapPort;
    // For "dc1:3268" the colon is at 3, which gives host "dc1" and port 3268. The test below
    // compares the first and last colon to find texts with more than one.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || text.find(':') != colon)
        return;
    const std::string digits = text.substr(colon + 1);
    // At most five digits reach std::stoi, so it cannot throw. "99999" passes here and is turned
    // down by the range test below.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return;
    const int value = std::stoi(digits);
    if (value <= 0 || value > 65535)
        return;
    host = text.substr(0, colon);
    port = value;
}

}  // namespace

UDPBinding::UDPBinding(const std::string& server)
{
    init(server);
}

UDPBinding::~UDPBinding() = default;

void UDPBinding::init(const std::string& server)
{
    // Construction leaves the binding unconnected; the first fetch or search then goes through
    // reConnect.
    m_connected = false;
    setServer(server);
    // Set before any connect, because connectToServer applies the packet encryption setting to
    // each new handle.
    setPacketEncryption(PE_DISABLED);
    // This timeout (15 s by default) is separate from m_socketTimeout, which connectToServer puts
    // on the handle.
    setTimeout(Props().getTime("agentrix.udp.timeout", 's', 15), 0);
    setDefaultBase("");
    // During construction this virtual call runs UDPBinding's own version, not one from a class
    // derived from it.
    readProperties();
}

void UDPBinding::readProperties()
{
    // A new value takes effect at the next connectToServer, where the handle gets its options.
    m_socketTimeout = static_cast<int32_t>(Props().getTime("agentrix.ldap.socket.timeout", 's', 5));
}

void UDPBinding::connectToServer(const std::string& server)
{
    Lock lock(mutex());
    const LoggerPtr logger = getLogger(kChannel);
    VEXO_LOG(logger, Logger::DEBUG, "UDPBinding::connectToServer - %s", server.c_str());

    // Worked out before the old handle is dropped, so a failure in this lookup leaves the current
    // connection and flag as they are.
    const std::string host = hostText(server);
    // Cleared before the handle goes, so an exception anywhere below leaves the binding marked
    // unconnected and the next request connects again.
    m_connected = false;
    unBind();

    std::string address;
    int port = kLdapPort;
    splitHostPort(host, address, port);
    LDAP* ld = lx::initCldap(address, port);
    if (ld == nullptr)
        throw LDAPException(__FILE__, __LINE__, "UDPBinding::connectToServer - ldap init returned a null ld", 0);
    // The binding holds the handle from here on, before the options are set, so one that fails
    // halfway is dropped by the next unBind.
    setHandle(ld);
    applyPacketEncryption();

    // One value serves as both the network and the API timeout, in whole seconds.
    const struct timeval socketTimeout = {m_socketTimeout, 0};
    const int version = LDAP_VERSION3;
    const int useUdp = 1;
    setUdpOption(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF, "set whether to chase referral");
    setUdpOption(ld, LDAP_OPT_NETWORK_TIMEOUT, &socketTimeout,
                 "UDPBinding::connectToServer - set network timeout failed");
    setUdpOption(ld, LDAP_OPT_TIMEOUT, &socketTimeout, "UDPBinding::connectToServer - set api timeout failed");
    setUdpOption(ld, LDAP_OPT_PROTOCOL_VERSION, &version, "UDPBinding::connectToServer - set version 3 failed");
    // This option goes through the lx layer instead of ldap_set_option, so setUdpOption cannot be
    // used and the result is checked here.
    const int rc = lx::setOption(ld, lx::OPT_USE_UDP, &useUdp);
    if (rc != LDAP_OPT_SUCCESS)
        throw LDAPException(__FILE__, __LINE__, "UDPBinding::connectToServer - set use udp failed", rc);
    // Reached only when every option was accepted.
    m_connected = true;
}

void UDPBinding::reConnect()
{
    unBind();
    m_connected = false;
    const LoggerPtr logger = getLogger(kChannel);
    VEXO_LOG(logger, Logger::TRACE, "Attempting reConnect");
    // connectToServer does not store its argument, so after a direct call with another server a
    // reconnect goes back to the one getServer names.
    const std::string server = getServer();
    try {
        connectToServer(server);
    } catch (const VEXOException& error) {
        m_connected = false;
        VEXO_LOG(logger, Logger::WARN, "Unable to connect to domain:%s, site:%s, server:%s reason:%s",
                 m_domain.c_str(), m_site.c_str(), server.c_str(), error.what());
        // The caller gets the original exception, so fetch and search send nothing when the
        // connect fails.
        throw;
    }
}

ADObject UDPBinding::fetch(const std::string& dn, AttrList attrs, const std::string& filter)
{
    const LoggerPtr logger = getLogger(kChannel);
    VEXO_LOG(logger, Logger::TRACE, "UDPBinding::fetch %s:%s", dn.c_str(), filter.c_str());
    // Once connected, the handle is reused by later requests until connectToServer or reConnect
    // replaces it.
    if (!m_connected)
        reConnect();
    VEXO_LOG(logger, Logger::DEBUG, "LDAP fetch %s:%s", dn.c_str(), filter.c_str());
    return LDAPBinding::fetch(dn, attrs, filter, false);
}

ADObjectList UDPBinding::search(const std::string& filter, const std::string& base, AttrList attrs)
{
    const LoggerPtr logger = getLogger(kChannel);
    VEXO_LOG(logger, Logger::DEBUG, "UDPBinding::search %s:%s", base.c_str(), filter.c_str());
    if (!m_connected)
        reConnect();
    // With base scope the filter can only accept or reject the base object itself, so the list has
    // at most one entry.
    return LDAPBinding::search(filter, base, attrs, LDAP_SCOPE_BASE, 0, false, false);
}

}  // namespace vexo
