// The helper of search markers: the "search" index from marker keys (a
// search's domain, base, filter, scope and size limit) to the GUIDs of the
// markers cached for them. For now the index is a map of the process.
#pragma once

#include "objecthelper/objecthelper.h"
#include "runtime/mutex.h"

#include <map>
#include <string>

namespace vexo {

class MarkerObjectHelper : public ObjectHelper {
public:
    // Created on first use.
    static MarkerObjectHelper& instance();

    // The key's GUID; with create, a new random GUID is made and kept when
    // the key has none. The null GUID otherwise.
    Guid getMarkerGuid(const std::string& key, bool create);

private:
    Mutex m_mutex;
    std::map<std::string, Guid> m_search;
};

}  // namespace vexo
