#include "objecthelper/index_keys.h"

#include <cstdint>

#include "adobject/entry_value.h"
#include "runtime/string_util.h"
#include "wire/dn.h"

namespace vexo {

std::string unixIdKey(const std::string& value)
{
    return toDecimalString(static_cast<uint32_t>(stringToULong(value.c_str())));
}

std::string accountKey(const char* prefix, ADObject& object)
{
    return toUpper(prefix + entryValue(object, "sAMAccountName") + "@" + dnToDomain(entryValue(object, "_dn")));
}

}  // namespace vexo
