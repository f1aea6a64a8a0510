#include "objecthelper/sam_access.h"

#include <atomic>

namespace vexo::sam {

namespace {

// Constant-initialised: read before and after main without depending on
// another unit's statics.
constinit std::atomic<StoreAccess*> gInstalled{nullptr};

StoreAccess& defaultAccess()
{
    static StoreAccess access;
    return access;
}

}  // namespace

StoreAccess::~StoreAccess() = default;

bool StoreAccess::enabled() { return false; }

bool StoreAccess::isSandBoxed(ADObject&, bool) { return false; }

int64_t StoreAccess::nextCutoff(ADObject&, bool) { return 0; }

bool StoreAccess::getSysRights(ADObject&, uint32_t&, bool&, bool) { return false; }

void StoreAccess::getAssignments(std::set<std::string>&, std::set<std::string>&, std::set<std::string>&, bool&, bool)
{
}

void StoreAccess::reloadAll(bool, bool, int*) {}

void StoreAccess::scheduleBGRefresh(const std::string&, int64_t, bool, bool) {}

void StoreAccess::deleteCache(bool, bool, bool) {}

StoreAccess& storeAccess()
{
    StoreAccess* access = gInstalled.load(std::memory_order_acquire);
    return access != nullptr ? *access : defaultAccess();
}

void installStoreAccess(StoreAccess* access) { gInstalled.store(access, std::memory_order_release); }

}  // namespace vexo::sam
