#include "credapi/protected_credential.h"

#include "runtime/error_util.h"

namespace vexo {

void ProtectedCredential::load(bool)
{
    throw SystemException(__FILE__, __LINE__, "sealed credentials are not part of this build yet", 0);
}

}  // namespace vexo
