// The attributes asked for every object, whatever its category.
#include <list>
#include <vector>

#include "objecthelper/objecthelper.h"
#include "runtime/names_directory.h"
#include "runtime/no_destructor.h"

namespace vexo {

namespace {

constexpr std::size_t STANDARD_NAMES = 6;

// The current array is the last one; the earlier ones were handed out before
// a reset and stay, unchanged, until exit.
struct BaseLists {
    std::list<std::vector<const char*>> arrays;
    bool current = false;
};

BaseLists& baseLists()
{
    static NoDestructor<BaseLists> lists;
    return *lists;
}

}  // namespace

const char* const* baseAttrList()
{
    Lock lock(ObjectHelper::helperMutex());
    BaseLists& lists = baseLists();
    if (!lists.current) {
        std::vector<const char*> names;
        names.reserve(STANDARD_NAMES);
        // The names table's own texts: lists that copy these entries share
        // them.
        names.push_back(AD_OBJECT_CATEGORY.c_str());
        names.push_back(AD_OBJECT_CLASS.c_str());
        names.push_back(AD_DISPLAY_NAME.c_str());
        names.push_back(AD_CN.c_str());
        names.push_back(AD_USN_CHANGED.c_str());
        names.push_back(AD_SID_HISTORY.c_str());
        ObjectHelper::addCustomAttributes(names, "");
        names.push_back(nullptr);
        lists.arrays.push_back(std::move(names));
        lists.current = true;
    }
    return lists.arrays.back().data();
}

void resetBaseAttrList()
{
    Lock lock(ObjectHelper::helperMutex());
    // A walker may still read the array: it is retired, never freed.
    baseLists().current = false;
}

}  // namespace vexo
