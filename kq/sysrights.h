// The system-rights word of a role and of a user: what its bits mean, how two
// words merge and the audit level two of its bits encode.
#pragma once

#include <cstdint>
#include <string>

namespace vexo::sam {

// Bits of a system-rights word.
enum SysRightsBits : uint32_t {
    SYSRIGHTS_LOGIN_1 = 0x01,
    SYSRIGHTS_LOGIN_2 = 0x02,
    SYSRIGHTS_LOGIN_DISABLED_OK = 0x04,   // a disabled directory account still logs in
    SYSRIGHTS_UNRESTRICTED_SHELL = 0x08,  // without it a user is confined
    SYSRIGHTS_AUDIT_NOT_REQUESTED = 0x10, // kept by a merge only when every word has it
    SYSRIGHTS_AUDIT_REQUIRED = 0x20,
    SYSRIGHTS_ALWAYS_PERMIT_LOGIN = 0x40,
    SYSRIGHTS_MFA_REQUIRED = 0x200,
};

// Audit levels.
enum AuditLevel {
    AUDIT_IF_POSSIBLE = 0,
    AUDIT_NOT_REQUESTED = 1,
    AUDIT_REQUIRED = 2,
};

// 2 with bit 0x20, else 1 with bit 0x10, else 0.
int auditLevelFromSysRights(uint32_t rights);
// "AuditIfPossible", "AuditNotRequested", "AuditRequired"; "Unknown" otherwise.
std::string auditLevelText(int level);
bool isAlwaysPermitLogin(uint32_t rights);
bool isMfaRequired(uint32_t rights);
// Every bit but 0x10 from either word; 0x10 only when both have it. 0x10 is
// the neutral start of a merge.
int combineSysRights(int a, int b);

}  // namespace vexo::sam
