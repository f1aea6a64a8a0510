#include "cache/random_guid.h"

#include <uuid/uuid.h>

#include <cstring>

namespace vexo {

Guid randomGuid()
{
    uuid_t bytes;
    uuid_generate_random(bytes);
    GuidBytes guid;
    static_assert(sizeof guid.b == sizeof bytes);
    std::memcpy(guid.b, bytes, sizeof bytes);
    return Guid(guid);
}

}  // namespace vexo
