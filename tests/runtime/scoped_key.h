// Sets one key of the process configuration for a scope and puts another
// value (empty by default, which readers take as absent) back afterwards.
#pragma once

#include "runtime/properties.h"

#include <string>

namespace vexo::test {

class ScopedKey {
public:
    ScopedKey(const std::string& key, const std::string& value, std::string restore = {})
        : m_key(key), m_restore(std::move(restore))
    {
        Props().put(key, value);
    }
    ~ScopedKey() { Props().put(m_key, m_restore); }
    ScopedKey(const ScopedKey&) = delete;
    ScopedKey& operator=(const ScopedKey&) = delete;

private:
    std::string m_key;
    std::string m_restore;
};

}  // namespace vexo::test
