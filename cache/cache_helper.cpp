#include "cache/cache_helper.h"

#include <atomic>

namespace vexo {

namespace {

std::atomic<IndexBuildingQuery> indexBuildingQuery{nullptr};

}  // namespace

IndexBuildingQuery setIndexBuildingQuery(IndexBuildingQuery query) noexcept
{
    return indexBuildingQuery.exchange(query, std::memory_order_acq_rel);
}

bool userOrGroupIndexBuilding()
{
    const IndexBuildingQuery query = indexBuildingQuery.load(std::memory_order_acquire);
    return query != nullptr && query();
}

}  // namespace vexo
