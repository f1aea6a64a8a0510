/* The locate module stock libkrb5 loads into every program on the host. It
 * answers only inside a program that carries our layer (found by name in
 * the running program); everywhere else (kinit, sshd, ...) it declines and
 * the stock lookups run. It uses libc and libdl only: linking the core
 * library here would load it into every Kerberos program. */
#include <dlfcn.h>
#include <sys/socket.h>
#include <krb5/locate_plugin.h>

typedef krb5_error_code (*vx_dispatch_fn)(krb5_context, enum locate_service_type, const char*, int, int,
                                          int (*)(void*, int, struct sockaddr*), void*);

static krb5_error_code locate_init(krb5_context context, void** data)
{
    *data = context;
    return 0;
}

static void locate_fini(void* data)
{
    (void)data;
}

static krb5_error_code locate_lookup(void* data, enum locate_service_type svc, const char* realm, int socktype,
                                     int family, int (*cbfunc)(void*, int, struct sockaddr*), void* cbdata)
{
    if (svc == locate_service_kadmin || svc == locate_service_krb524) {
        return KRB5_PLUGIN_NO_HANDLE;
    }
    vx_dispatch_fn dispatch;
    *(void**)(&dispatch) = dlsym(RTLD_DEFAULT, "vx_locate_dispatch");
    if (dispatch == NULL) {
        return KRB5_PLUGIN_NO_HANDLE;
    }
    return dispatch((krb5_context)data, svc, realm, socktype, family, cbfunc, cbdata);
}

__attribute__((visibility("default"))) const krb5plugin_service_locate_ftable service_locator = {
    0, locate_init, locate_fini, locate_lookup,
};
