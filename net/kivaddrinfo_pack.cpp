// A Hostent packed into a struct hostent and the caller's buffer, the way the
// system library's reentrant lookups fill theirs.
#include "net/kivaddrinfo.h"

#include "net/dnsutil_codec.h"
#include "runtime/error_util.h"
#include "net/fbbuf.h"

#include <arpa/inet.h>

namespace vexo::resolver {

namespace {

constexpr int BUFFER_TOO_SMALL = 28;
constexpr size_t PACK_ALIGN = 8;

char** pointerArray(FBBufCtrl& buf, size_t count)
{
    return reinterpret_cast<char**>(buf.fAlloc((count + 1) * sizeof(char*)));
}

}  // namespace

int PackHostent(const Hostent& host, struct hostent* result, char* buf, size_t len)
{
    try {
        FBBufCtrl packer(buf, len, PACK_ALIGN);
        result->h_name = packer.fCopyString(host.name);
        result->h_addrtype = AF_INET;
        result->h_length = 4;
        char** addresses = pointerArray(packer, host.addresses.size());
        for (size_t i = 0; i < host.addresses.size(); ++i) {
            // A text that is no IPv4 address gives the all-ones address.
            const in_addr_t value = inet_addr(host.addresses[i].c_str());
            addresses[i] = packer.bCopy(&value, sizeof(value), false);
        }
        addresses[host.addresses.size()] = nullptr;
        result->h_addr_list = addresses;
        packer.setBackAlign(0);
        char** aliases = pointerArray(packer, host.aliases.size());
        for (size_t i = 0; i < host.aliases.size(); ++i) {
            aliases[i] = packer.bCopyString(host.aliases[i]);
        }
        aliases[host.aliases.size()] = nullptr;
        result->h_aliases = aliases;
    } catch (const VEXOException&) {
        return BUFFER_TOO_SMALL;
    }
    return 0;
}

}  // namespace vexo::resolver
