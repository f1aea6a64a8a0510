// The user lookups of the object helpers: the process-wide helper that
// finds a user's directory object by name or uid and tells the user's
// group memberships. Until the directory lookups exist the helper knows no
// user (every answer is the empty handle, no user is in a group); another
// implementation can be installed in its place.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "objecthelper/objecthelper.h"

namespace vexo {

// Category "Person".
class UserObjectHelper : public ObjectHelper {
public:
    UserObjectHelper() : ObjectHelper("Person") {}
    ~UserObjectHelper() override = default;

    // The installed helper, else the built-in one (created on first use).
    static UserObjectHelper& instance();
    // Puts helper in place of the current one (null: the built-in one);
    // returns the one it replaces. The caller keeps ownership.
    static UserObjectHelper* install(UserObjectHelper* helper);

    // Ages with the ".user" keys.
    int getExpirationTime() override;
    int getRefreshTime() override;
    // Nothing to keep yet (and never forwarded back to the base).
    void preserveCachedAttrs(ADObject& fresh, ADObject& cached, const CacheOps& cacheOps) override;

    // The GUID of a user by sAMAccountName or userPrincipalName in domain
    // through the user name index; there is none yet: the null GUID.
    virtual Guid indexOf(const std::string& attr, const std::string& name, const std::string& domain);

    // The user's object, the empty handle when none is known; a name or uid
    // the directory does not have may give an object carrying
    // "_negativeResponse".
    virtual ADObject findUserByName(const std::string& name, int cacheOps);
    virtual ADObject findUserByUID(uid_t uid, int cacheOps);
    // By UNIX log-in name; storeNegative keeps a miss as a negative entry.
    // For now the same answer as findUserByName.
    virtual ADObject findUserByUnixName(const std::string& name, int cacheOps, bool storeNegative);
    // Whether the user (an object this helper found) belongs to one of the
    // groups; nameKind 0: UNIX names, 1: Windows names, 2: either. The
    // built-in helper has no group data: false.
    virtual bool userInGroups(ADObject& user, const std::vector<std::string>& groups, int nameKind, int cacheOps);
};

}  // namespace vexo
