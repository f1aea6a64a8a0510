// Forward host lookup into per-thread storage.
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
        return nullptr;
    }
    std::memset(&slot, 0, sizeof(slot));
    struct hostent* result = nullptr;
    int herr = 0;
    if (gethostbyname_r(name, &slot.entry, slot.work, sizeof(slot.work), &result, &herr) != 0) {
        return nullptr;
    }
    return result;
}

}  // namespace vexo::resolver
