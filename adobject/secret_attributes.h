// Attribute names whose values are secrets (password hashes, salts, tickets).
// Dumps and assertion records show only the length of their values. Extend
// the list whenever another secret-bearing attribute is cached.
#pragma once

#include <string>
#include <string_view>

namespace vexo {

inline constexpr std::string_view SECRET_ATTRIBUTE_NAMES[] = {
    "_passwordHash",      "_passwordSalt", "_userPassword",    "_AltPasswordHash", "_userSalt",
    "_userServiceTicket", "unixUserPassword", "msSFU30Password", "unicodePwd",       "userPassword",
};

// True when the name is in the list, compared without regard to case.
bool isSecretAttribute(std::string_view name);

// "<hidden N bytes>" for a secret value.
std::string hiddenValueText(const std::string& value);

}  // namespace vexo
