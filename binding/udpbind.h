// vexo::UDPBinding: an LDAPBinding whose handle talks connectionless LDAP
// (one request per UDP datagram) to one domain controller, anonymously. Used
// for controller pings and root-DSE reads: created for one server, used for
// a few requests, destroyed. Channel "base.bind.udp".
#pragma once

#include "binding/ldapbind.h"

#include <cstdint>
#include <string>

namespace vexo {

class UDPBinding : public LDAPBinding {
public:
    explicit UDPBinding(const std::string& server);
    ~UDPBinding() override;

    // socketTimeout from "agentrix.ldap.socket.timeout" (default 5 s).
    void readProperties() override;

    // Creates and configures the connectionless handle for server.
    void connectToServer(const std::string& server);
    // Drops the handle and connects again to the binding's server; logs a
    // WARN and rethrows when that fails.
    void reConnect();

    // These hide the inherited operations on purpose: only a caller holding a
    // UDPBinding gets the connect-on-first-use step. Base scope, no size
    // limit, no paging, no conflict clause.
    ADObject fetch(const std::string& dn, AttrList attrs, const std::string& filter);
    ADObjectList search(const std::string& filter, const std::string& base, AttrList attrs);

    bool connected() const noexcept { return m_connected; }
    int32_t socketTimeout() const noexcept { return m_socketTimeout; }
    const std::string& domain() const noexcept { return m_domain; }
    const std::string& site() const noexcept { return m_site; }

private:
    void init(const std::string& server);

    std::string m_domain;
    std::string m_site;
    bool m_connected = false;
    int32_t m_socketTimeout = 5;
};

}  // namespace vexo
