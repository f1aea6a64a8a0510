#include "tests/objecthelper/doubles/scripted_access.h"

#include <stdexcept>

#include "adobject/entry_value.h"
#include "objecthelper/host_access.h"
#include "objecthelper/sam_hooks.h"

namespace vexo::test {

ScriptedStore& scriptedStore()
{
    static ScriptedStore store;
    return store;
}

}  // namespace vexo::test

namespace vexo::sam {

bool Enabled() { return test::scriptedStore().enabled; }

bool IsSandBoxed(ADObject&, bool)
{
    test::ScriptedStore& store = test::scriptedStore();
    ++store.sandboxedQueries;
    if (store.sandboxedThrows)
        throw std::runtime_error("store unreadable");
    return store.forced;
}

int64_t NextCutoff(ADObject&, bool)
{
    if (test::scriptedStore().cutoffThrows)
        throw std::runtime_error("cut-off unreadable");
    return test::scriptedStore().cutoff;
}

}  // namespace vexo::sam

namespace vexo {

bool IsUserAllowed(ADObject& user)
{
    test::ScriptedStore& store = test::scriptedStore();
    store.allowChecks.push_back(entryValue(user, "_UnixName"));
    if (store.insideAllowCheck)
        store.insideAllowCheck(user);
    return store.allowed;
}

}  // namespace vexo
