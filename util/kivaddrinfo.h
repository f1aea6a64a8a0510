// The process resolver's internal entry points. The library's own code calls
// these names; the standard resolver names are given to the process by a
// separate export unit.
#pragma once

#include <netdb.h>

namespace vexo::resolver {

// Forward lookup of one host name. The entry and its 1024-byte work area
// belong to the calling thread and are overwritten by its next call; null
// when the name does not resolve.
struct hostent* getHostByName(const char* name);

}  // namespace vexo::resolver
