// What the passwd, shadow and group rewriters share (not for use outside
// localacct/): their audit events, held until the outcome is known, and
// the removal of a record from a state set by name.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vexo::localacct {

// Events of one rewrite, raised only once the new file is in place (or
// nothing had to be written).
using PendingEvents = std::vector<std::pair<uint32_t, std::string>>;

// The record of that name in a set ordered by name, or null.
template <typename Set>
typename Set::value_type findByName(const Set& set, const std::string& name)
{
    for (const auto& record : set) {
        if (record->name == name)
            return record;
    }
    return nullptr;
}

}  // namespace vexo::localacct
