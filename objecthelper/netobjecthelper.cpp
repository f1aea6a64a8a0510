#include "objecthelper/netobjecthelper.h"

namespace vexo {

ADObject NetObjectHelper::findNetByNumber(const std::string& network, const CacheOps& cacheOps)
{
    // Not normalised: '10.1' finds only an entry written '10.1'.
    return findNSSObjectByAttr(std::string(), "_netNet", network, cacheOps);
}

}  // namespace vexo
