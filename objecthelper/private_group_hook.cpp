#include "objecthelper/private_group_hook.h"

#include <atomic>

namespace vexo {

namespace {

std::atomic<GroupByGidLookup> installed{nullptr};

}  // namespace

void setGroupByGidLookup(GroupByGidLookup lookup) noexcept { installed.store(lookup, std::memory_order_release); }

GroupByGidLookup groupByGidLookup() noexcept { return installed.load(std::memory_order_acquire); }

}  // namespace vexo
