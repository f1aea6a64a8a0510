#include "runtime/shredder.h"

#include <cstring>
#include <utility>

namespace vexo {

Shredder::Shredder(const char* secret) : m_secret(secret == nullptr ? "" : secret) {}

Shredder::Shredder(const std::string& secret) : m_secret(secret) {}

Shredder::Shredder(std::string&& secret) : m_secret(std::move(secret))
{
    // A short string's bytes stay in the source's inline buffer after a move.
    wipeString(secret);
}

Shredder::Shredder(const char* bytes, size_t count) : m_secret(bytes, count) {}

Shredder::Shredder(const Shredder& other) : m_secret(other.m_secret) {}

Shredder::Shredder(Shredder&& other) noexcept : m_secret(std::move(other.m_secret))
{
    wipeString(other.m_secret);
}

Shredder::~Shredder() { wipeString(m_secret); }

void Shredder::wipe() noexcept { wipeString(m_secret); }

void Shredder::wipeString(std::string& s) noexcept
{
    // std::string owns its buffer (no copy-on-write in C++11 and later), so
    // the bytes up to the capacity are this object's alone.
    explicit_bzero(s.data(), s.capacity());
    s.clear();
}

}  // namespace vexo
