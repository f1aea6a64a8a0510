// Sets one list key of the process configuration for a scope; afterwards
// the key reads as unset again (its default list applies).
#pragma once

#include "runtime/properties.h"

#include <string>

namespace vexo::test {

class ScopedList {
public:
    ScopedList(const std::string& key, const ValueList& items) : m_key(key)
    {
        Props().setProperty(key, items, false);
    }
    ~ScopedList() { Props().put(m_key, ""); }
    ScopedList(const ScopedList&) = delete;
    ScopedList& operator=(const ScopedList&) = delete;

private:
    std::string m_key;
};

}  // namespace vexo::test
