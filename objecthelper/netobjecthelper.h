// The helper of the networks map ("ipNetwork" entries).
#pragma once

#include <string>

#include "objecthelper/nismapobjecthelper.h"

namespace vexo {

class NetObjectHelper : public NisMapHelperOf<NetObjectHelper> {
public:
    static constexpr const char* OBJECT_CLASS = "ipNetwork";
    static constexpr const char* MAP_NAME = "network";
    static constexpr int EXTENSION_TYPE = 14;
    static constexpr bool CASE_SENSITIVE = true;
    static constexpr const char* CUSTOM_CATEGORY = "networks";

    ~NetObjectHelper() override = default;
    // The entry whose network number is written exactly as network.
    ADObject findNetByNumber(const std::string& network, const CacheOps& cacheOps);
};

}  // namespace vexo
