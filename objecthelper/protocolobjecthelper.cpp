#include "objecthelper/protocolobjecthelper.h"

namespace vexo {

ADObject ProtocolObjectHelper::findProtocolByNumber(int number, const CacheOps& cacheOps)
{
    return findNSSObjectByAttr(std::string(), "_protoNumber", std::to_string(number), cacheOps);
}

}  // namespace vexo
