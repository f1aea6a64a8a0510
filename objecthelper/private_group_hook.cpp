#include "objecthelper/private_group_hook.h"

#include <atomic>

namespace vexo {

namespace {

std::atomic<GroupByGidLookup> installedGroupLookup{nullptr};

}  // namespace

void setGroupByGidLookup(GroupByGidLookup lookup) noexcept
{
    installedGroupLookup.store(lookup, std::memory_order_release);
}

GroupByGidLookup groupByGidLookup() noexcept { return installedGroupLookup.load(std::memory_order_acquire); }

}  // namespace vexo
