// Finders of the NIS-map, netgroup and user helpers that record each call
// and answer what the test scripted. Linked in place of the library's
// finder units (objecthelper/nismap_finders.cpp, the map finders of
// hostobjecthelper.cpp ... netobjecthelper.cpp, and
// objecthelper/user_unixname_lookup.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "adobject/adobject.h"

namespace vexo::test {

class RecordingFinders {
public:
    // One call as text: "<finder>(<arg>,<arg>...) ops=<cacheOps>". Map
    // lookups name their map: "host.findNSSObjectByName(web01) ops=7".
    std::vector<std::string> calls;
    // Answers by call text without the " ops=..." part; a call without one
    // gets a null handle or an empty list.
    std::map<std::string, ADObject> objects;
    std::map<std::string, ADObjectList> lists;

    void clear()
    {
        calls.clear();
        objects.clear();
        lists.clear();
    }

    ADObject object(const std::string& call, uint32_t cacheOps);
    ADObjectList list(const std::string& call, uint32_t cacheOps);
};

RecordingFinders& recordingFinders();

}  // namespace vexo::test
