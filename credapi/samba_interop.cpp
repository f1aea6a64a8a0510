#include "credapi/samba_interop.h"

#include "runtime/error_util.h"

namespace vexo {

SambaInterop::SambaInterop(const std::string&, const std::string&, const std::string&)
{
    throw SystemException(__FILE__, __LINE__, "Samba is not installed", 0);
}

void SambaInterop::syncPassword(const std::string&) {}

}  // namespace vexo
