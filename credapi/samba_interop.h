// The machine secret shared with an installed Samba. When Samba is joined
// to the same domain under the same NetBIOS name it keeps its own copy of
// the machine password in its secrets database; after a password change
// syncPassword writes the new one there, through Samba's tdb library or
// through Samba's `net` program. Channel "samba.interop". Passwords never
// reach the log, only their length.
#pragma once

#include <cstdint>
#include <string>

#include "credapi/samba_info.h"

namespace vexo {

enum SambaJoinStatus : std::int32_t {
    SAMBA_INTEROP_DISABLED = 0,
    SAMBA_NOT_DETECTED = 1,
    SAMBA_NOT_JOINED = 2,
    SAMBA_OTHER_DOMAIN = 3,
    SAMBA_OTHER_ACCOUNT = 4,
    SAMBA_SHARES_ACCOUNT = 5,
};

class SambaInterop {
public:
    // Probes the installation (unless "agentrix.samba.sync" is false); an
    // empty base path means "samba.base.path", else the default.
    SambaInterop(const std::string& adDomain, const std::string& host, const std::string& basePath);
    SambaInterop(const SambaInterop&) = delete;
    SambaInterop& operator=(const SambaInterop&) = delete;

    void init(const std::string& adDomain, const std::string& host, const std::string& basePath);
    void verifyVersion();
    void updateJoinStatus();
    const char* joinStatusText() const;
    // Writes the new password into Samba when sync is on and Samba shares
    // the machine account; raises what setPassword raises.
    void syncPassword(const std::string& password);
    // IOException or SystemException on failure.
    void setPassword(const std::string& password);
    // The machine password Samba holds; IOException on failure.
    std::string getPassword();
    // 0: no smbd; 1: the candidate is a symbolic link; 2: found.
    static int findSmbD(const std::string& basePath);

    std::string adDomain;
    std::string host;
    bool versionTested = false;
    bool sameRealm = false;
    bool shareMachineAccount = false;
    bool syncEnabled = true;
    bool useLibTdb = true;
    std::int32_t joinStatus = SAMBA_NOT_DETECTED;
    SambaInfo sambaInfo;

private:
    void setPasswordByLibTdb(const std::string& password);
    void setPasswordByCommand(const std::string& password);
};

}  // namespace vexo
