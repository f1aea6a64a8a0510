#include "objecthelper/projectobjecthelper.h"

#include "runtime/string_util.h"

namespace vexo {

ADObject ProjectObjectHelper::findProjectById(int id, const CacheOps& cacheOps)
{
    return findNSSObjectByAttr(std::string(), "_projectProjid", intToString(id, 10), cacheOps);
}

}  // namespace vexo
