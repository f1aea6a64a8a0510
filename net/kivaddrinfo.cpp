// Host entries by name and by address: the common lookups over the
// integrated lookup, their reentrant forms and the per-thread forms.
#include "net/kivaddrinfo.h"

#include "net/dnslookup.h"
#include "net/dnswrap_integrated.h"
#include "net/inet.h"
#include "runtime/mutex.h"

#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

namespace vexo::resolver {

namespace {

// The result area of getHostByName or getHostByAddr.
struct ResultArea {
    struct hostent entry;
    char work[HOST_WORK_AREA];
};

// One kind of per-thread result area: a key made once, an area allocated
// zero-filled per thread and freed when the thread ends; one static area
// when the process has no thread library.
class AreaKind {
public:
    ResultArea* area()
    {
        if (!threadsAvailable()) {
            return &m_static;
        }
        std::call_once(m_once, [this] { m_keyMade = pthread_key_create(&m_key, &AreaKind::release) == 0; });
        if (!m_keyMade) {
            return nullptr;
        }
        auto* area = static_cast<ResultArea*>(pthread_getspecific(m_key));
        if (area == nullptr) {
            area = static_cast<ResultArea*>(std::calloc(1, sizeof(ResultArea)));
            if (area == nullptr) {
                return nullptr;
            }
            if (pthread_setspecific(m_key, area) != 0) {
                std::free(area);
                return nullptr;
            }
        }
        return area;
    }

private:
    static void release(void* area) { std::free(area); }

    std::once_flag m_once;
    pthread_key_t m_key{};
    bool m_keyMade = false;
    ResultArea m_static{};
};

AreaKind& byNameAreas()
{
    static AreaKind kind;
    return kind;
}

AreaKind& byAddrAreas()
{
    static AreaKind kind;
    return kind;
}

// The lookup result checked and packed; the error code as the common
// lookups report it.
struct hostent* finish(const HostentPtr& host, bool needAddresses, struct hostent* result, char* buf, size_t len,
                       int* err)
{
    if (!host) {
        *err = isDnsAlive() ? HOST_NOT_FOUND : TRY_AGAIN;
        return nullptr;
    }
    if (needAddresses && host->addresses.empty()) {
        *err = HOST_NOT_FOUND;
        return nullptr;
    }
    if (PackHostent(*host, result, buf, len) != 0) {
        *err = NETDB_INTERNAL;
        errno = ERANGE;
        return nullptr;
    }
    return result;
}

int reentrantResult(struct hostent* found, struct hostent** out)
{
    if (out != nullptr) {
        *out = found;
    }
    return found != nullptr ? 0 : -1;
}

// Runs a reentrant lookup on the thread's area of kind; h_errno holds its
// error code when it fails.
template <typename Lookup>
struct hostent* intoThreadArea(AreaKind& kind, Lookup lookup)
{
    ResultArea* area = kind.area();
    if (area == nullptr) {
        return nullptr;
    }
    std::memset(area->work, 0, sizeof(area->work));
    struct hostent* out = nullptr;
    int err = 0;
    if (lookup(&area->entry, area->work, sizeof(area->work), &out, &err) != 0) {
        h_errno = err;
        return nullptr;
    }
    return out;
}

}  // namespace

struct hostent* GetHostByNameCommon(const char* name, struct hostent* result, char* buf, size_t len, int* err,
                                    bool routeCheck)
{
    int local = 0;
    int* code = err != nullptr ? err : &local;
    *code = 0;
    errno = 0;
    if (name == nullptr) {
        *code = HOST_NOT_FOUND;
        return nullptr;
    }
    try {
        return finish(IntegratedLookup(name, false, routeCheck), true, result, buf, len, code);
    } catch (const std::exception&) {
        *code = TRY_AGAIN;
        return nullptr;
    }
}

struct hostent* GetHostByAddrCommon(const void* addr, struct hostent* result, char* buf, size_t len, int* err)
{
    int local = 0;
    int* code = err != nullptr ? err : &local;
    *code = 0;
    errno = 0;
    if (addr == nullptr) {
        *code = HOST_NOT_FOUND;
        return nullptr;
    }
    try {
        uint32_t address;
        std::memcpy(&address, addr, sizeof(address));
        return finish(IntegratedLookup(ipv4ToString(address), true, false), false, result, buf, len, code);
    } catch (const std::exception&) {
        *code = TRY_AGAIN;
        return nullptr;
    }
}

struct hostent* GetHostByNameRouteChecked(const char* name, struct hostent* result, char* buf, size_t len, int* err)
{
    return GetHostByNameCommon(name, result, buf, len, err, true);
}

int getHostByNameR(const char* name, struct hostent* result, char* buf, size_t len, struct hostent** out, int* err)
{
    return reentrantResult(GetHostByNameCommon(name, result, buf, len, err, false), out);
}

int getHostByAddrR(const void* addr, socklen_t len, int type, struct hostent* result, char* buf, size_t buflen,
                   struct hostent** out, int* err)
{
    // Only a whole IPv4 address is looked up: anything else would be read
    // past its end or answered with the name of another address.
    if (type != AF_INET || len != 4) {
        if (err != nullptr) {
            *err = NETDB_INTERNAL;
        }
        errno = type != AF_INET ? EAFNOSUPPORT : EINVAL;
        return reentrantResult(nullptr, out);
    }
    return reentrantResult(GetHostByAddrCommon(addr, result, buf, buflen, err), out);
}

struct hostent* getHostByName(const char* name)
{
    return intoThreadArea(byNameAreas(), [name](struct hostent* result, char* buf, size_t len,
                                                struct hostent** out, int* err) {
        return getHostByNameR(name, result, buf, len, out, err);
    });
}

struct hostent* getHostByAddr(const void* addr, socklen_t len, int type)
{
    return intoThreadArea(byAddrAreas(), [addr, len, type](struct hostent* result, char* buf, size_t buflen,
                                                           struct hostent** out, int* err) {
        return getHostByAddrR(addr, len, type, result, buf, buflen, out, err);
    });
}

}  // namespace vexo::resolver
