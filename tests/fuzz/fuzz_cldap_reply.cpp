// fuzz-depends: vexo
// One connectionless reply datagram through the whole reply path: our
// datagram provider, libldap's message parsing, LDAPBinding's search and
// makeObject, and the NETLOGON decoder on the first entry. The datagram is
// queued on an AF_UNIX datagram socket pair before the request goes out; the
// search waits a millisecond at most. The reply's message ID must be 1.
#include "binding/ldapbind.h"
#include "discovery/siteinfo.h"
#include "binding/ldapext/ldapext.h"
#include "runtime/error_util.h"

#include <ldap.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace {

class PairBinding : public LDAPBinding {
public:
    explicit PairBinding(int fd)
    {
        setHandle(lx::initCldapFd(fd, "ldap://fuzz.test:389"));
        const struct timeval network = {0, 1000};
        ldap_set_option(handle(), LDAP_OPT_NETWORK_TIMEOUT, &network);
        const int version = LDAP_VERSION3;
        ldap_set_option(handle(), LDAP_OPT_PROTOCOL_VERSION, &version);
        setSearchTimeout(0, 1000);
    }
};

}  // namespace

// libldap 2.5 loses memory on some malformed replies: the request record
// (about 4 KB) when a reply carries an unknown operation with a bad length
// before the real result (it leaves the handle's request table but is never
// freed, not even by ldap_abandon_ext or the unbind), and strings its
// reader scanned from a result it then rejects. These are the library's;
// every message the library hands to this path is freed by MessageGuard.
// The system's libldap has no frame pointers: the slow unwinder lets the
// suppression see the library frame that made the allocation.
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:ldap_send_server_request\nleak:ldap_build_search_req\nleak:ber_get_stringbv_null\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    if (size > 0)
        (void)::send(fds[1], data, size, MSG_DONTWAIT);
    {
        PairBinding binding(fds[0]);
        const char* const attrs[] = {"netlogon", nullptr};
        try {
            vexo::ADObjectList list = binding.search("(&(NtVer=\\06\\00\\00\\00))", "", attrs, 0, 0, false, false);
            if (list && !list->empty()) {
                NetLogonResponse response;
                response.requestedNtVer = 6;
                SiteInfo::decodeNetLogon(list->front(), response);
            }
        } catch (const VEXOException&) {
        }
    }
    ::close(fds[1]);
    return 0;
}
