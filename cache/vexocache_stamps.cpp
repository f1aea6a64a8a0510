// The directory object cache's record stamps: a copy of a record decoded
// once (an auto zone's scope marker holds 100,000 SIDs) is checked against
// the stamp instead of being read and decoded again.
#include <algorithm>

#include "cache/vexocache.h"

namespace vexo {

namespace {

// Shared by every cache: a stamp handed out once is never handed out again.
std::atomic<uint64_t> gNextStamp{1};

}  // namespace

uint64_t VexoCache::newStamp() { return gNextStamp.fetch_add(1, std::memory_order_relaxed); }

uint64_t VexoCache::recordStamp(const Guid& guid)
{
    std::lock_guard<std::mutex> guard(m_stampMutex);
    auto found = std::find_if(m_stamps.begin(), m_stamps.end(), [&guid](const auto& entry) {
        return entry.first == guid;
    });
    if (found != m_stamps.end())
        return found->second;
    m_stamps.emplace_back(guid, newStamp());
    return m_stamps.back().second;
}

void VexoCache::touchRecord(const Guid& guid)
{
    std::lock_guard<std::mutex> guard(m_stampMutex);
    for (auto& entry : m_stamps) {
        if (entry.first == guid) {
            entry.second = newStamp();
            m_stampEpoch.store(newStamp(), std::memory_order_release);
        }
    }
}

void VexoCache::touchAll()
{
    std::lock_guard<std::mutex> guard(m_stampMutex);
    for (auto& entry : m_stamps)
        entry.second = newStamp();
    m_stampEpoch.store(newStamp(), std::memory_order_release);
}

}  // namespace vexo
