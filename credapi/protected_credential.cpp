#include "credapi/protected_credential.h"

#include "runtime/error_util.h"

namespace vexo {

namespace {

[[noreturn]] void notBuilt(const char* file, int line)
{
    throw SystemException(file, line, "sealed credentials are not part of this build yet", 0);
}

}  // namespace

void ProtectedCredential::load(bool) { notBuilt(__FILE__, __LINE__); }

void ProtectedCredential::reseal() { notBuilt(__FILE__, __LINE__); }

void ProtectedCredential::save() { notBuilt(__FILE__, __LINE__); }

}  // namespace vexo
