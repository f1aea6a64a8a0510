#include "objecthelper/marker_object_helper.h"

#include "cache/random_guid.h"

namespace vexo {

MarkerObjectHelper& MarkerObjectHelper::instance()
{
    static MarkerObjectHelper helper;
    return helper;
}

Guid MarkerObjectHelper::getMarkerGuid(const std::string& key, bool create)
{
    Lock lock(m_mutex);
    const auto found = m_search.find(key);
    if (found != m_search.end())
        return found->second;
    if (!create)
        return Guid();
    const Guid guid = randomGuid();
    m_search.emplace(key, guid);
    return guid;
}

}  // namespace vexo
