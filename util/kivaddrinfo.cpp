// Host lookups into per-thread storage. Temporary bodies over the system
// library until the integrated lookup takes over.
#include "util/kivaddrinfo.h"

#include <cerrno>
#include <cstring>

namespace vexo::resolver {

namespace {

struct HostEntry {
    struct hostent entry;
    char work[1024];
};

}  // namespace

struct hostent* getHostByName(const char* name)
{
    static thread_local HostEntry slot;
    if (name == nullptr) {
        h_errno = HOST_NOT_FOUND;
        return nullptr;
    }
    std::memset(&slot, 0, sizeof(slot));
    struct hostent* result = nullptr;
    int herr = 0;
    if (gethostbyname_r(name, &slot.entry, slot.work, sizeof(slot.work), &result, &herr) != 0
        || result == nullptr) {
        h_errno = herr;
        return nullptr;
    }
    return result;
}

struct hostent* getHostByAddr(const void* addr, socklen_t len, int type)
{
    static thread_local HostEntry slot;
    std::memset(&slot, 0, sizeof(slot));
    struct hostent* result = nullptr;
    int herr = 0;
    if (gethostbyaddr_r(addr, len, type, &slot.entry, slot.work, sizeof(slot.work), &result,
                        &herr) != 0
        || result == nullptr) {
        h_errno = herr;
        return nullptr;
    }
    return result;
}

struct hostent* GetHostByNameRouteChecked(const char* name, struct hostent* result, char* buf,
                                          size_t len, int* err)
{
    struct hostent* out = nullptr;
    int herr = 0;
    if (name == nullptr) {
        herr = HOST_NOT_FOUND;
    } else if (gethostbyname_r(name, result, buf, len, &out, &herr) != 0) {
        out = nullptr;
    }
    if (err != nullptr) {
        *err = out == nullptr ? herr : 0;
    }
    return out;
}

}  // namespace vexo::resolver
