// Overwrites a secret's bytes (its whole storage) with zeros and empties it.
#pragma once

#include <string.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vexo {

inline void wipeSecret(std::string& secret) noexcept
{
    if (secret.capacity() != 0)
        ::explicit_bzero(secret.data(), secret.capacity());
    secret.clear();
}

inline void wipeSecret(std::vector<uint8_t>& secret) noexcept
{
    if (secret.capacity() != 0)
        ::explicit_bzero(secret.data(), secret.capacity());
    secret.clear();
}

// Wipes a secret however the scope is left.
class SecretWiper {
public:
    explicit SecretWiper(std::string& secret) noexcept : m_secret(secret) {}
    ~SecretWiper() { wipeSecret(m_secret); }
    SecretWiper(const SecretWiper&) = delete;
    SecretWiper& operator=(const SecretWiper&) = delete;

private:
    std::string& m_secret;
};

}  // namespace vexo
