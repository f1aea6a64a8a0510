// The dispatcher the locate module (krb5ext/locate/) finds by name in the
// running program. Nothing calls it directly; the program exports it.
#pragma once

#include <sys/socket.h>

#include "krb5/krb5ext/krb5ext.h"

extern "C" {
#include <krb5/locate_plugin.h>
}

extern "C" krb5_error_code vx_locate_dispatch(krb5_context context, enum locate_service_type svc, const char* realm,
                                              int socktype, int family,
                                              int (*cbfunc)(void*, int, struct sockaddr*), void* cbdata);

namespace vexo::krb5ext {

// The DC locator for contexts without one of their own on this thread
// (those the GSS mechanism makes during a call); returns the one replaced.
krb5_dc_locator_fn setThreadLocator(krb5_dc_locator_fn fn);

}  // namespace vexo::krb5ext
