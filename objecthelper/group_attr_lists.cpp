// The group attribute lists, apart from the helper's indexes: a program
// that only asks for lists (hostprobe) links no index file.
#include <list>
#include <vector>

#include "objecthelper/group_object_helper.h"
#include "objecthelper/user_object_helper.h"
#include "objecthelper/zonehier.h"
#include "runtime/names_directory.h"
#include "runtime/no_destructor.h"

namespace vexo {

namespace {

// The current arrays are the last ones; retired ones stay to exit.
struct GroupLists {
    std::list<std::vector<const char*>> groupArrays;
    std::list<std::vector<const char*>> unionArrays;
    bool groupCurrent = false;
    bool unionCurrent = false;
};

GroupLists& groupLists()
{
    static NoDestructor<GroupLists> lists;
    return *lists;
}

}  // namespace

const char* const* GroupObjectHelper::attrList()
{
    {
        Lock lock(helperMutex());
        if (groupLists().groupCurrent)
            return groupLists().groupArrays.back().data();
    }
    // The hierarchy's mutex is never taken under the object-helper mutex.
    std::vector<const char*> zoneNames;
    ZoneHierarchy::instance().addZoneAttributes("Group", zoneNames);

    Lock lock(helperMutex());
    GroupLists& lists = groupLists();
    if (lists.groupCurrent)
        return lists.groupArrays.back().data();
    std::vector<const char*> names;
    for (const char* const* base = baseAttrList(); *base != nullptr; ++base)
        names.push_back(*base);
    for (const std::string* name : {&AD_SAM_ACCOUNT_NAME, &AD_GROUP_TYPE, &AD_CANONICAL_NAME,
                                    &AD_PRIMARY_GROUP_TOKEN, &AD_DESCRIPTION, &AD_MS_DS_AZ_LDAP_QUERY})
        names.push_back(name->c_str());
    names.insert(names.end(), zoneNames.begin(), zoneNames.end());
    addCustomAttributes(names, "group");
    names.push_back(nullptr);
    lists.groupArrays.push_back(std::move(names));
    lists.groupCurrent = true;
    return lists.groupArrays.back().data();
}

const char* const* GroupObjectHelper::userOrGroupAttrList()
{
    {
        Lock lock(helperMutex());
        if (groupLists().unionCurrent)
            return groupLists().unionArrays.back().data();
    }
    // Both lists read the zone hierarchy outside the object-helper mutex.
    const char* const* userOrComputer = UserObjectHelper::userOrComputerAttrList();
    const char* const* group = attrList();
    Lock lock(helperMutex());
    GroupLists& lists = groupLists();
    if (!lists.unionCurrent) {
        lists.unionArrays.push_back(mergeLists(userOrComputer, group));
        lists.unionCurrent = true;
    }
    return lists.unionArrays.back().data();
}

void GroupObjectHelper::resetAttrLists()
{
    Lock lock(helperMutex());
    groupLists().groupCurrent = false;
    groupLists().unionCurrent = false;
}

}  // namespace vexo
