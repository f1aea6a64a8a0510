// The helper of the audit_user map ("SolarisAuditUser" entries).
#pragma once

#include <string>

#include "objecthelper/nismapobjecthelper.h"

namespace vexo {

class AuUserObjectHelper : public NisMapHelperOf<AuUserObjectHelper> {
public:
    static constexpr const char* OBJECT_CLASS = "SolarisAuditUser";
    static constexpr const char* MAP_NAME = "audit_user";
    static constexpr int EXTENSION_TYPE = 23;
    static constexpr bool CASE_SENSITIVE = true;
    static constexpr const char* CUSTOM_CATEGORY = "audit_user";

    ~AuUserObjectHelper() override = default;
};

}  // namespace vexo
