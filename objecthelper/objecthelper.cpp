#include "objecthelper/objecthelper.h"

#include <cstring>
#include <string>

namespace vexo {

// Here, not with the cached helper that uses it: canonical names take it at
// start-up, and programs that open no index must not load Berkeley DB.
const char* const* minimalAttrList()
{
    static const char* const names[] = {"1.1", "objectCategory", nullptr};
    return names;
}

std::vector<const char*> mergeLists(const char* const* first, const char* const* second)
{
    constexpr std::size_t RESERVE = 57;
    std::vector<const char*> names;
    names.reserve(RESERVE);
    for (std::size_t i = 0; first[i] != nullptr; ++i)
        names.push_back(first[i]);
    const std::size_t firstCount = names.size();
    for (std::size_t i = 0; second[i] != nullptr; ++i) {
        bool held = false;
        for (std::size_t j = 0; j < firstCount && !held; ++j)
            held = std::strcmp(names[j], second[i]) == 0;
        if (!held)
            names.push_back(second[i]);
    }
    names.push_back(nullptr);
    return names;
}

}  // namespace vexo
