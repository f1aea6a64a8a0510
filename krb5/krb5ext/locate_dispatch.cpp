// What the locate module forwards to inside a program that carries the
// layer: the context's DC locator (or the GSS call's of this thread), its
// entries handed to the library's callback.
#include "krb5/krb5ext/locate_dispatch.h"

#include <netdb.h>

#include <cstdlib>
#include <cstring>

#include "krb5/krb5ext/context_state.h"
#include "net/kivaddrinfo.h"

namespace vexo::krb5ext {

namespace {
thread_local krb5_dc_locator_fn threadLocator = nullptr;
}

krb5_dc_locator_fn setThreadLocator(krb5_dc_locator_fn fn)
{
    krb5_dc_locator_fn previous = threadLocator;
    threadLocator = fn;
    return previous;
}

}  // namespace vexo::krb5ext

extern "C" krb5_error_code vx_locate_dispatch(krb5_context context, enum locate_service_type svc, const char* realm,
                                              int socktype, int family,
                                              int (*cbfunc)(void*, int, struct sockaddr*), void* cbdata)
{
    using namespace vexo::krb5ext;
    (void)family;  // the library asks AF_UNSPEC; the callback serves IPv4
    ContextRecord* record = find(context);
    krb5_dc_locator_fn fn = record != nullptr ? record->locator : nullptr;
    if (fn == nullptr) {
        fn = threadLocator;
    }
    if (fn == nullptr || realm == nullptr || cbfunc == nullptr) {
        return KRB5_PLUGIN_NO_HANDLE;
    }
    const char* service = nullptr;
    int port = 0;
    switch (svc) {
    case locate_service_kdc:
    case locate_service_master_kdc:
        service = "_kerberos";
        port = 88;
        break;
    case locate_service_kpasswd:
        service = "_kpasswd";
        port = 464;
        break;
    default:
        return KRB5_PLUGIN_NO_HANDLE;
    }
    krb5_data realmData{};
    realmData.data = const_cast<char*>(realm);
    realmData.length = static_cast<unsigned int>(std::strlen(realm));
    krb5_dc_locator_list list{nullptr, 0, 0};
    const krb5_error_code code = fn(context, &realmData, &list, socktype, 2, service, port);
    if (code == 0) {
        for (int32_t i = 0; i < list.count; ++i) {
            const struct addrinfo* entry = list.entries[i];
            if (cbfunc(cbdata, entry->ai_socktype, entry->ai_addr) != 0) {
                break;  // the library is out of memory and says so itself
            }
        }
    }
    for (int32_t i = 0; i < list.count; ++i) {
        vexo::resolver::freeAddrInfo(list.entries[i]);
    }
    std::free(list.entries);
    return code;
}
