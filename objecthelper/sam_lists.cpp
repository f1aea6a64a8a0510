// The authorization store's attribute lists, until the store names its own
// (a unit apart from the store's checks, which tests replace).
#include "objecthelper/sam_hooks.h"

#include "runtime/names_directory.h"

namespace vexo::sam {

namespace {

// Separate arrays, told apart by address, until the store names its own.
template <int Which>
const char* const* storeNames()
{
    static const char* const names[] = {AD_OBJECT_CATEGORY.c_str(), AD_OBJECT_CLASS.c_str(), AD_CN.c_str(),
                                        nullptr};
    return names;
}

}  // namespace

const char* const* getStoreAttrs() { return storeNames<0>(); }

const char* const* getApplicationAttrs() { return storeNames<1>(); }

const char* const* getOperationAttrs() { return storeNames<2>(); }

const char* const* getScopeAttrs() { return storeNames<3>(); }

const char* const* getRoleAttrs() { return storeNames<4>(); }

const char* const* getTaskAttrs() { return storeNames<5>(); }

const char* const* getAzAttrsForClass(const std::string& objectClass)
{
    struct ClassList {
        const char* objectClass;
        const char* const* (*list)();
    };
    static const ClassList CLASSES[] = {
        {"msDS-AzOperation", &getOperationAttrs}, {"msDS-AzTask", &getTaskAttrs},
        {"msDS-AzRole", &getRoleAttrs},           {"msDS-AzScope", &getScopeAttrs},
        {"msDS-AzApplication", &getApplicationAttrs}, {"msDS-AzAdminManager", &getStoreAttrs},
    };
    for (const ClassList& entry : CLASSES) {
        if (objectClass == entry.objectClass)
            return entry.list();
    }
    return nullptr;
}

}  // namespace vexo::sam
