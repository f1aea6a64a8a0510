// The helper of the services map ("ipService" entries).
#pragma once

#include <string>

#include "objecthelper/nismapobjecthelper.h"

namespace vexo {

class ServiceObjectHelper : public NisMapHelperOf<ServiceObjectHelper> {
public:
    static constexpr const char* OBJECT_CLASS = "ipService";
    static constexpr const char* MAP_NAME = "service";
    static constexpr int EXTENSION_TYPE = 12;
    static constexpr bool CASE_SENSITIVE = true;
    static constexpr const char* CUSTOM_CATEGORY = "service";

    ~ServiceObjectHelper() override = default;
    // The entry of a port and protocol (empty: any protocol).
    ADObject findServiceByPort(int port, const std::string& protocol, const CacheOps& cacheOps);
    // The entry named name (protocol empty: tcp, then udp), else the one
    // with that alias.
    ADObject findServiceByName(const std::string& name, const std::string& protocol, const CacheOps& cacheOps);
};

}  // namespace vexo
