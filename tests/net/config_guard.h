// Sets configuration keys for one test and blanks them afterwards (the
// configuration is process-wide).
#pragma once

#include "runtime/properties.h"

#include <string>
#include <vector>

class ConfigGuard {
public:
    ConfigGuard() = default;
    ConfigGuard(const ConfigGuard&) = delete;
    ConfigGuard& operator=(const ConfigGuard&) = delete;
    ~ConfigGuard()
    {
        for (const auto& key : m_keys)
            vexo::Props().put(key, "");
    }
    void put(const std::string& key, const std::string& value)
    {
        m_keys.push_back(key);
        vexo::Props().put(key, value);
    }

private:
    std::vector<std::string> m_keys;
};
