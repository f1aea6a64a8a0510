// The computer's attribute lists (apart from the helper, whose indexes a
// program asking only for lists does not link).
#include <list>
#include <vector>

#include "objecthelper/computeroh.h"
#include "runtime/names_directory.h"
#include "runtime/no_destructor.h"

namespace vexo {

namespace {

// The user-or-computer lists: the current one is the last; it was built
// from the user list `from`, and is rebuilt when that list was reset.
struct UserOrComputerLists {
    std::list<std::vector<const char*>> arrays;
    const char* const* from = nullptr;
};

UserOrComputerLists& userOrComputerLists()
{
    static NoDestructor<UserOrComputerLists> lists;
    return *lists;
}

}  // namespace

const char* const* ComputerObjectHelper::attrList() { return UserObjectHelper::userOrComputerAttrList(); }

const char* const* ComputerObjectHelper::computerAttrList()
{
    static NoDestructor<std::vector<const char*>> list;
    Lock lock(helperMutex());
    if (list->empty()) {
        // Built aside: a failure leaves the list unbuilt.
        std::vector<const char*> names;
        for (const char* const* base = baseAttrList(); *base != nullptr; ++base)
            names.push_back(*base);
        for (const std::string* name :
             {&AD_NAME, &AD_OPERATING_SYSTEM, &AD_OPERATING_SYSTEM_VERSION, &AD_OPERATING_SYSTEM_SERVICE_PACK,
              &AD_USER_ACCNT_CONTROL, &AD_DNS_HOST_NAME, &AD_LOCAL_POLICY_FLAGS, &AD_PRIMARY_GROUP_ID,
              &AD_PWD_LAST_SET, &AD_USER_PRINCIPAL_NAME, &AD_SERVICE_PRINCIPAL_NAME, &AD_MS_DS_KEY_VERSION_NUMBER,
              &AD_MS_DS_SUPPORTED_ENCRYPTION_TYPES, &AD_SAM_ACCOUNT_NAME, &AD_MANAGED_BY, &AD_POSTAL_ADDRESS})
            names.push_back(name->c_str());
        addCustomAttributes(names, "computer");
        names.push_back(nullptr);
        *list = std::move(names);
    }
    return list->data();
}

const char* const* UserObjectHelper::userOrComputerAttrList()
{
    // The user list reads the zone hierarchy outside the object-helper mutex.
    const char* const* user = UserObjectHelper::attrList();
    const char* const* computer = ComputerObjectHelper::computerAttrList();
    Lock lock(helperMutex());
    UserOrComputerLists& lists = userOrComputerLists();
    if (lists.from != user) {
        // The array handed out before stays readable to exit.
        lists.arrays.push_back(mergeLists(user, computer));
        lists.from = user;
    }
    return lists.arrays.back().data();
}

}  // namespace vexo
