// The attribute lists of the authorization store's object classes. Each is
// a constant array, so it is ready before any thread asks and never freed;
// every list carries uSNChanged, by which the caching binding tells whether
// a cached copy is current.
#include "objecthelper/sam_hooks.h"

namespace vexo::sam {

const char* const* getStoreAttrs()
{
    static const char* const names[] = {"objectCategory", "objectClass", "uSNChanged", "wbemPath",
                                        "msDS-AzApplicationData", "cn", nullptr};
    return names;
}

const char* const* getApplicationAttrs()
{
    static const char* const names[] = {"objectCategory", "objectClass", "uSNChanged", "msDS-AzApplicationData", "cn",
                                        nullptr};
    return names;
}

const char* const* getOperationAttrs()
{
    static const char* const names[] = {"objectCategory", "objectClass",        "uSNChanged",
                                        "msDS-AzApplicationData", "cn",          "description",
                                        "msDS-AzOperationID",     "msDS-OperationsForAzTaskBL", nullptr};
    return names;
}

const char* const* getScopeAttrs()
{
    static const char* const names[] = {"objectCategory", "objectClass",       "uSNChanged", "msDS-AzApplicationData",
                                        "cn",             "msDS-AzScopeName", "displayName", nullptr};
    return names;
}

const char* const* getRoleAttrs()
{
    static const char* const names[] = {"objectCategory", "objectClass",         "uSNChanged",
                                        "msDS-AzApplicationData", "displayName", "cn",
                                        "msDS-TasksForAzRole",    "msDS-MembersForAzRole", nullptr};
    return names;
}

const char* const* getTaskAttrs()
{
    static const char* const names[] = {"objectCategory", "objectClass",         "uSNChanged",
                                        "msDS-AzApplicationData", "cn",          "description",
                                        "msDS-TasksForAzTask",    "msDS-AzTaskIsRoleDefinition", nullptr};
    return names;
}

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
