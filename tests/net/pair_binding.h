// An LDAPBinding over a connectionless handle on one end of a datagram
// socket pair: the test holds the other end and plays the server.
#pragma once

#include "binding/ldapbind.h"
#include "binding/ldapext/ldapext.h"

#include <ldap.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <optional>
#include <string>

class PairBinding : public LDAPBinding {
public:
    explicit PairBinding(int fd)
    {
        setServer("pair.test");
        setHandle(lx::initCldapFd(fd, "ldap://pair.test:389"));
        const struct timeval network = {1, 0};
        ldap_set_option(handle(), LDAP_OPT_NETWORK_TIMEOUT, &network);
        const int version = LDAP_VERSION3;
        ldap_set_option(handle(), LDAP_OPT_PROTOCOL_VERSION, &version);
        setSearchTimeout(2, 0);
    }
};

// The next request datagram on the server's end, waiting 5 s at most.
inline std::optional<std::string> receiveRequest(int fd)
{
    struct pollfd pfd = {fd, POLLIN, 0};
    if (::poll(&pfd, 1, 5000) != 1)
        return std::nullopt;
    char buffer[65536];
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0)
        return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}
