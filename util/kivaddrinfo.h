// The process resolver's internal entry points. The library's own code calls
// these names; the standard resolver names are given to the process by a
// separate export unit (util/resolver_exports.cpp, linked into hostprobe only).
#pragma once

#include <cstddef>
#include <netdb.h>
#include <sys/socket.h>

namespace vexo::resolver {

// Forward lookup of one host name. The entry and its 1024-byte work area
// belong to the calling thread and are overwritten by its next call; null
// when the name does not resolve (h_errno then holds the reason).
struct hostent* getHostByName(const char* name);

// Reverse lookup of one IPv4 address (type AF_INET, length 4), into
// per-thread storage like getHostByName.
struct hostent* getHostByAddr(const void* addr, socklen_t len, int type);

// Forward lookup with the DNS answer's route check switched on: the entry is
// packed into the caller's buffer; null on failure with *err set to the
// h_errno code (NETDB_INTERNAL with errno ERANGE for a short buffer).
struct hostent* GetHostByNameRouteChecked(const char* name, struct hostent* result, char* buf,
                                          size_t len, int* err);

}  // namespace vexo::resolver
