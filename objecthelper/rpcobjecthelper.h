// The helper of the RPC map ("oncRpc" entries).
#pragma once

#include <string>

#include "objecthelper/nismapobjecthelper.h"

namespace vexo {

class RpcObjectHelper : public NisMapHelperOf<RpcObjectHelper> {
public:
    static constexpr const char* OBJECT_CLASS = "oncRpc";
    static constexpr const char* MAP_NAME = "rpc";
    static constexpr int EXTENSION_TYPE = 9;
    static constexpr bool CASE_SENSITIVE = true;
    static constexpr const char* CUSTOM_CATEGORY = "rpc";

    ~RpcObjectHelper() override = default;
    // The entry of a program number; null when none.
    ADObject findRpcByNumber(int number, const CacheOps& cacheOps);
};

}  // namespace vexo
