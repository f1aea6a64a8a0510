// The machine credential cache name.
#include "krb5/machine_ccache.h"

#include "runtime/properties.h"

namespace vexo {

std::string getMachineCCacheName()
{
    std::string path = Props().get("agentrix.krb5.ccache.file", "");
    if (path.empty())
        path = "/etc/krb5.ccache";
    return "FILE:" + path;
}

}  // namespace vexo
