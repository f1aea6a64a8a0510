#include "objecthelper/group_object_helper.h"

#include <list>
#include <vector>

#include "objecthelper/user_object_helper.h"
#include "runtime/names_directory.h"
#include "runtime/no_destructor.h"

namespace vexo {

GroupObjectHelper& GroupObjectHelper::instance() { return helperSingleton<GroupObjectHelper>(); }

int GroupObjectHelper::getExpirationTime() { return expireAgeWithSuffix(".group"); }

int GroupObjectHelper::getRefreshTime() { return refreshAgeWithSuffix(".group"); }

void GroupObjectHelper::preserveCachedAttrs(ADObject&, ADObject&, const CacheOps&) {}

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

ADObject groupByADName(const std::string& name, CacheOps& cacheOps)
{
    return GroupObjectHelper::instance().findGroupByName(name, cacheOps);
}

// The Unix-identity lookups reach the group lookup by AD name through this
// once the group helper's unit is linked.
const struct GroupLookupInstaller {
    GroupLookupInstaller() { setGroupADNameLookup(&groupByADName); }
} groupLookupInstaller;

}  // namespace

const char* const* GroupObjectHelper::attrList()
{
    Lock lock(helperMutex());
    GroupLists& lists = groupLists();
    if (!lists.groupCurrent) {
        std::vector<const char*> names;
        for (const char* const* base = baseAttrList(); *base != nullptr; ++base)
            names.push_back(*base);
        names.push_back(AD_SAM_ACCOUNT_NAME.c_str());
        names.push_back(AD_GROUP_TYPE.c_str());
        names.push_back(AD_CANONICAL_NAME.c_str());
        names.push_back(AD_PRIMARY_GROUP_TOKEN.c_str());
        addCustomAttributes(names, "group");
        names.push_back(nullptr);
        lists.groupArrays.push_back(std::move(names));
        lists.groupCurrent = true;
    }
    return lists.groupArrays.back().data();
}

const char* const* GroupObjectHelper::userOrGroupAttrList()
{
    {
        Lock lock(helperMutex());
        if (groupLists().unionCurrent)
            return groupLists().unionArrays.back().data();
    }
    // The user list reads the zone hierarchy outside the object-helper mutex.
    const char* const* user = UserObjectHelper::attrList();
    const char* const* group = attrList();
    Lock lock(helperMutex());
    GroupLists& lists = groupLists();
    if (!lists.unionCurrent) {
        lists.unionArrays.push_back(mergeLists(user, group));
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

Guid GroupObjectHelper::indexOf(const std::string&) { return Guid(); }

}  // namespace vexo
