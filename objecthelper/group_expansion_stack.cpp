// The stack of the groups being expanded. Until the process starts a
// Thread there is a single thread and one list; after that each thread
// keeps its own, so a stack only ever describes one thread's walks.
#include <string>
#include <vector>

#include "objecthelper/group_expansion_stack.h"
#include "objecthelper/group_object_helper.h"
#include "runtime/thread_count.h"

namespace vexo {

std::vector<std::string>& GroupObjectHelper::expansionStack()
{
    static std::vector<std::string> processStack;
    thread_local std::vector<std::string> threadStack;
    return threadsExist() ? threadStack : processStack;
}

void GroupObjectHelper::pushExpansionStack(const std::string& dn) { expansionStack().push_back(dn); }

void GroupObjectHelper::popExpansionStack()
{
    std::vector<std::string>& stack = expansionStack();
    if (!stack.empty())
        stack.pop_back();
}

ExpansionStackEntry::ExpansionStackEntry(const std::string& dn) : m_stack(GroupObjectHelper::expansionStack())
{
    m_stack.push_back(dn);
}

ExpansionStackEntry::~ExpansionStackEntry()
{
    if (!m_stack.empty())
        m_stack.pop_back();
}

}  // namespace vexo
