// Installs the process resolver as the runtime's host-name lookup when the
// program starts. The runtime sits below the network layer, so it cannot
// call the resolver itself; this object is linked into every program that
// links the network layer.
#include <netdb.h>

#include "net/kivaddrinfo.h"
#include "runtime/osutil.h"

namespace vexo {

namespace {

bool resolverOfficialName(const std::string& name, std::string& official)
{
    const struct hostent* entry = resolver::getHostByName(name.c_str());
    if (entry == nullptr || entry->h_name == nullptr)
        return false;
    official = entry->h_name;
    return true;
}

struct Installer {
    Installer() { setHostNameLookup(&resolverOfficialName); }
};
const Installer installer;

}  // namespace

}  // namespace vexo
