#include "objecthelper/printerobjecthelper.h"

namespace vexo {

ADObject PrinterObjectHelper::findPrinterByAlias(const std::string& alias, const CacheOps& cacheOps)
{
    return findNSSObjectByAttr(std::string(), "_printerAliases", alias, cacheOps);
}

}  // namespace vexo
