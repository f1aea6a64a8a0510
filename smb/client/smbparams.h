// SmbParams: what a connection of the SMB client is for: the server, the
// share's tree path (\\server\share) and the service name sent with a tree
// connect. For now the codecs' tree requests read it; the client chain
// fills it.
#pragma once

#include <string>

namespace vexo {

class SmbParams {
public:
    static constexpr const char* ANY_SERVICE = "?????";

    SmbParams() = default;
    SmbParams(std::string server, std::string share, std::string service = "");

    // The tree path as set, else \\server\share built from the two; raises
    // SMBClientException "Tree is empty" (code 10) when it is still empty
    // and required.
    std::string getTreeName(bool required) const;
    // The service name, "?????" (any) when none is set.
    std::string getService() const;

    std::string server;
    std::string share;
    std::string treeName;
    std::string service;
};

}  // namespace vexo
