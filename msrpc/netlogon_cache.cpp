#include "msrpc/netlogon_cache.h"

namespace vexo {

std::shared_ptr<CachedNetLogon> PeekCachedNetLogon() { return nullptr; }

}  // namespace vexo
