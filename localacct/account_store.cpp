#include "localacct/account_store.h"

#include <atomic>

namespace vexo {

namespace {

// Constant-initialised: programs that never install a store read null
// before and after main without depending on another unit's statics.
constinit std::atomic<LocalAccountStore*> gInstalled{nullptr};

LocalAccountStore& defaultStore()
{
    static LocalAccountStore store;
    return store;
}

}  // namespace

LocalAccountStore::~LocalAccountStore() = default;

void LocalAccountStore::getAssignmentsForLocal(LocalRoleAssignments&, bool) {}

bool LocalAccountStore::getAlwaysPermitLoginRAs(LocalRoleAssignments&) { return false; }

long LocalAccountStore::getCacheTime() { return 0; }

LocalAccountStore& localAccountStore()
{
    LocalAccountStore* store = gInstalled.load(std::memory_order_acquire);
    return store != nullptr ? *store : defaultStore();
}

void installLocalAccountStore(LocalAccountStore* store) { gInstalled.store(store, std::memory_order_release); }

}  // namespace vexo
