// A group's place on the expansion stack for the length of its walk. The
// entry is taken off the list it was put on: a thread started meanwhile
// switches later callers to per-thread lists, and popping from the list
// chosen anew would leave the DN on the process-wide one.
#pragma once

#include <string>
#include <vector>

namespace vexo {

class ExpansionStackEntry {
public:
    explicit ExpansionStackEntry(const std::string& dn);
    ~ExpansionStackEntry();
    ExpansionStackEntry(const ExpansionStackEntry&) = delete;
    ExpansionStackEntry& operator=(const ExpansionStackEntry&) = delete;

private:
    std::vector<std::string>& m_stack;
};

}  // namespace vexo
