// The helper of the protocols map ("IpProtocol" entries).
#pragma once

#include <string>

#include "objecthelper/nismapobjecthelper.h"

namespace vexo {

class ProtocolObjectHelper : public NisMapHelperOf<ProtocolObjectHelper> {
public:
    static constexpr const char* OBJECT_CLASS = "IpProtocol";
    static constexpr const char* MAP_NAME = "protocol";
    static constexpr int EXTENSION_TYPE = 8;
    static constexpr bool CASE_SENSITIVE = true;
    static constexpr const char* CUSTOM_CATEGORY = "protocol";

    ~ProtocolObjectHelper() override = default;
    // The entry of a protocol number; null when none.
    ADObject findProtocolByNumber(int number, const CacheOps& cacheOps);
};

}  // namespace vexo
