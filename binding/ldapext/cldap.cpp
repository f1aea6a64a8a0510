// Connectionless handles: LDAP messages in UDP datagrams, one request per
// datagram, over a datagram I/O provider of our own under a handle the
// library believes to be a stream. Debian's libldap refuses the cldap URL
// scheme and aborts on its own UDP protocol value, so neither is used.
#include "binding/ldapext/extrecord.h"
#include "binding/ldapext/ldapconf.h"
#include "binding/ldapext/ldapext.h"
#include "binding/ldapext/recvwait.h"

#include "net/kivaddrinfo.h"

#include <arpa/inet.h>
#include <cerrno>
#include <lber.h>
#include <ldap.h>
#include <netinet/in.h>
#include <openldap.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace lx {
namespace {

// The provider's state: the socket and the datagram being read.
struct Datagram {
    int fd = -1;
    std::vector<unsigned char> data = std::vector<unsigned char>(MAX_DATAGRAM);
    std::size_t length = 0;
    std::size_t position = 0;
};

int dgSetup(Sockbuf_IO_Desc* sbiod, void* arg)
{
    sbiod->sbiod_pvt = arg;
    return 0;
}

int dgRemove(Sockbuf_IO_Desc* sbiod)
{
    delete static_cast<Datagram*>(sbiod->sbiod_pvt);
    sbiod->sbiod_pvt = nullptr;
    return 0;
}

int dgCtrl(Sockbuf_IO_Desc* sbiod, int opt, void* /*arg*/)
{
    const auto* dg = static_cast<Datagram*>(sbiod->sbiod_pvt);
    if (opt == LBER_SB_OPT_DATA_READY)
        return dg != nullptr && dg->position < dg->length ? 1 : 0;
    return 0;
}

// Takes the next datagram. The receive-wait layer above has waited for it
// and made the socket non-blocking: nothing there, or an empty or cut
// datagram (no whole message), is EAGAIN, which the layer retries after a
// new wait. -1 with errno set.
int receiveDatagram(Datagram& dg)
{
    struct iovec iov = {dg.data.data(), dg.data.size()};
    struct msghdr msg {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t n;
    do {
        n = recvmsg(dg.fd, &msg, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return -1;
    if (n == 0 || (msg.msg_flags & MSG_TRUNC) != 0) {
        errno = EAGAIN;
        return -1;
    }
    dg.length = static_cast<std::size_t>(n);
    dg.position = 0;
    return 0;
}

ber_slen_t dgRead(Sockbuf_IO_Desc* sbiod, void* buf, ber_len_t len)
{
    auto* dg = static_cast<Datagram*>(sbiod->sbiod_pvt);
    if (dg == nullptr) {
        errno = EBADF;
        return -1;
    }
    if (dg->position >= dg->length && receiveDatagram(*dg) != 0)
        return -1;
    const std::size_t n = std::min<std::size_t>(len, dg->length - dg->position);
    std::memcpy(buf, dg->data.data() + dg->position, n);
    dg->position += n;
    return static_cast<ber_slen_t>(n);
}

ber_slen_t dgWrite(Sockbuf_IO_Desc* sbiod, void* buf, ber_len_t len)
{
    auto* dg = static_cast<Datagram*>(sbiod->sbiod_pvt);
    if (dg == nullptr) {
        errno = EBADF;
        return -1;
    }
    // What is left of the previous reply is not the start of the next one.
    dg->length = 0;
    dg->position = 0;
    ssize_t n;
    do {
        n = send(dg->fd, buf, len, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
}

int dgClose(Sockbuf_IO_Desc* sbiod)
{
    auto* dg = static_cast<Datagram*>(sbiod->sbiod_pvt);
    if (dg != nullptr && dg->fd >= 0) {
        ::close(dg->fd);
        dg->fd = -1;
    }
    return 0;
}

Sockbuf_IO datagramIO = {dgSetup, dgRemove, dgCtrl, dgRead, dgWrite, dgClose};

// The first IPv4 address of host through the process resolver.
bool resolveIPv4(const std::string& host, struct in_addr& out)
{
    struct hostent entry {};
    std::vector<char> work(8192);
    int err = 0;
    struct hostent* found =
        vexo::resolver::GetHostByNameRouteChecked(host.c_str(), &entry, work.data(), work.size(), &err);
    if (found == nullptr || found->h_addrtype != AF_INET || found->h_length != 4 || found->h_addr_list == nullptr
        || found->h_addr_list[0] == nullptr)
        return false;
    std::memcpy(&out, found->h_addr_list[0], 4);
    return true;
}

// The library sets up its global options on first use without a lock, so
// two threads making their first handles at once race; this runs it once.
void initLibraryOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        int version = 0;
        ldap_get_option(nullptr, LDAP_OPT_PROTOCOL_VERSION, &version);
    });
}

}  // namespace

LDAP* initCldapFd(int fd, const std::string& url)
{
    detail::loadLdapConf();
    initLibraryOnce();
    auto dg = std::make_unique<Datagram>();
    dg->fd = fd;
    LDAP* ld = nullptr;
    if (ldap_init_fd(fd, LDAP_PROTO_EXT, url.c_str(), &ld) != LDAP_SUCCESS || ld == nullptr) {
        ::close(fd);
        return nullptr;
    }
    Sockbuf* sb = nullptr;
    if (ldap_get_option(ld, LDAP_OPT_SOCKBUF, &sb) != LDAP_OPT_SUCCESS || sb == nullptr) {
        ldap_unbind_ext_s(ld, nullptr, nullptr);
        ::close(fd);
        return nullptr;
    }
    Datagram* raw = dg.release();
    if (ber_sockbuf_add_io(sb, &datagramIO, LBER_SBIOD_LEVEL_PROVIDER, raw) != 0) {
        delete raw;
        ldap_unbind_ext_s(ld, nullptr, nullptr);
        ::close(fd);
        return nullptr;
    }
    // The library opens no connection for this handle, so its connection
    // callback never runs: the receive wait goes on here.
    if (pushRecvWait(sb, ld) != 0) {
        ldap_unbind_ext_s(ld, nullptr, nullptr);
        return nullptr;
    }
    setRecvTimeoutFromNetwork(ld, sb);
    // No reply is larger than a datagram: a length beyond that is refused
    // before the library allocates what the peer announced.
    ber_len_t maxIncoming = MAX_DATAGRAM;
    ber_sockbuf_ctrl(sb, LBER_SB_OPT_SET_MAX_INCOMING, &maxIncoming);
    detail::ExtRecord record = detail::processDefaults();
    record.cldap = true;
    LDAPURLDesc* desc = nullptr;
    if (ldap_url_parse(url.c_str(), &desc) == LDAP_URL_SUCCESS && desc != nullptr) {
        if (desc->lud_port > 0)
            record.defaultPort = desc->lud_port;
        ldap_free_urldesc(desc);
    }
    detail::putRecord(ld, record);
    return ld;
}

LDAP* initCldap(const std::string& host, int port)
{
    detail::loadLdapConf();
    struct in_addr address {};
    if (!resolveIPv4(host, address)) {
        errno = EHOSTUNREACH;
        return nullptr;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    struct sockaddr_in peer {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    peer.sin_addr = address;
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const struct sockaddr*>(&peer), sizeof(peer));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return nullptr;
    }
    return initCldapFd(fd, "ldap://" + host + ":" + std::to_string(port));
}

}  // namespace lx
