#include "smb/client/smbparams.h"

#include <utility>

#include "runtime/error_util.h"

namespace vexo {

SmbParams::SmbParams(std::string serverName, std::string shareName, std::string serviceName)
    : server(std::move(serverName)), share(std::move(shareName)), service(std::move(serviceName))
{
}

std::string SmbParams::getTreeName(bool required) const
{
    std::string tree = treeName;
    if (tree.empty() && !server.empty() && !share.empty())
        tree = "\\\\" + server + "\\" + share;
    if (tree.empty() && required)
        throw SMBClientException(__FILE__, __LINE__, "Tree is empty", 10);
    return tree;
}

std::string SmbParams::getService() const
{
    return service.empty() ? ANY_SERVICE : service;
}

}  // namespace vexo
