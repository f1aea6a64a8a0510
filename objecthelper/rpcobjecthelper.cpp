#include "objecthelper/rpcobjecthelper.h"

namespace vexo {

ADObject RpcObjectHelper::findRpcByNumber(int number, const CacheOps& cacheOps)
{
    return findNSSObjectByAttr(std::string(), "_rpcNumber", std::to_string(number), cacheOps);
}

}  // namespace vexo
