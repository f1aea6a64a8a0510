// The machine secrets of an installed Samba. Not built yet: this build
// finds no Samba, so constructing one raises.
#pragma once

#include <string>

namespace vexo {

// Where Samba is looked for.
inline constexpr const char* SAMBA_INSTALL_DIR = "/opt/vorantis/samba";

class SambaInterop {
public:
    // Probes the installed Samba for domain and host. Raises SystemException
    // "Samba is not installed".
    SambaInterop(const std::string& domain, const std::string& hostName, const std::string& sambaInfo);
    // Hands the new machine password to Samba when it shares the account.
    void syncPassword(const std::string& password);
};

}  // namespace vexo
