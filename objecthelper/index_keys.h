// Keys the user and group helpers write into their index files.
#pragma once

#include <string>

#include "adobject/adobject.h"

namespace vexo {

// A "_Uid" or "_Gid" text as the unsigned number it reads as (decimal, 0x
// hexadecimal, leading 0 octal), low 32 bits, in decimal.
std::string unixIdKey(const std::string& value);

// prefix + sAMAccountName + "@" + the domain of "_dn", upper-cased.
std::string accountKey(const char* prefix, ADObject& object);

}  // namespace vexo
