// System-rights words: audit levels, single bits and the merge.
#include "kq/sysrights.h"

namespace vexo::sam {

int auditLevelFromSysRights(uint32_t rights)
{
    if ((rights & SYSRIGHTS_AUDIT_REQUIRED) != 0)
        return AUDIT_REQUIRED;
    if ((rights & SYSRIGHTS_AUDIT_NOT_REQUESTED) != 0)
        return AUDIT_NOT_REQUESTED;
    return AUDIT_IF_POSSIBLE;
}

std::string auditLevelText(int level)
{
    switch (level) {
    case AUDIT_IF_POSSIBLE:
        return "AuditIfPossible";
    case AUDIT_NOT_REQUESTED:
        return "AuditNotRequested";
    case AUDIT_REQUIRED:
        return "AuditRequired";
    default:
        return "Unknown";
    }
}

bool isAlwaysPermitLogin(uint32_t rights) { return (rights & SYSRIGHTS_ALWAYS_PERMIT_LOGIN) != 0; }

bool isMfaRequired(uint32_t rights) { return (rights & SYSRIGHTS_MFA_REQUIRED) != 0; }

int combineSysRights(int a, int b)
{
    const int audit = static_cast<int>(SYSRIGHTS_AUDIT_NOT_REQUESTED);
    return ((a | b) & ~audit) | (a & b & audit);
}

}  // namespace vexo::sam
