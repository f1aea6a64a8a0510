// The groups an enumeration session lists, as a name-service client takes
// them: each item through currentGroup until the list ends.
#pragma once

#include <vector>

#include "adobject/adobject.h"
#include "cache/session_data.h"

namespace vexo::test {

inline std::vector<ADObject> listedGroups()
{
    SessionData session;
    std::vector<ADObject> groups;
    for (;;) {
        ADObject group = session.nextItem(DS_GROUP);
        if (isEmptyObject(group) || !session.currentGroup(group))
            return groups;
        groups.push_back(group);
    }
}

}  // namespace vexo::test
