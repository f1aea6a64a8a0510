#include "runtime/mlock_alloc.h"

#include <cstring>

namespace vexo {

void wipeSecret(SecretString& secret) noexcept
{
    // The whole buffer: a shorter text may have replaced a longer one.
    secret.resize(secret.capacity());
    explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

}  // namespace vexo
