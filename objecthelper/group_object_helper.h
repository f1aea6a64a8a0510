// The group lookups of the object helpers: for now the process-wide group
// helper (category "Group") with its ages (".group" keys) and index state.
#pragma once

#include "objecthelper/objecthelper.h"

namespace vexo {

class GroupObjectHelper : public ObjectHelper {
public:
    GroupObjectHelper() : ObjectHelper("Group") {}

    // Made on first use.
    static GroupObjectHelper& instance();

    int getExpirationTime() override;
    int getRefreshTime() override;
    // Nothing to keep yet (and never forwarded back to the base).
    void preserveCachedAttrs(ADObject& fresh, ADObject& cached, const CacheOps& cacheOps) override;

    // The base list, "sAMAccountName", "groupType", "canonicalName",
    // "primaryGroupToken", the custom "group" names.
    static const char* const* attrList();
    // The user list followed by the group names it lacks (exact text).
    static const char* const* userOrGroupAttrList();
    // Retires both lists (they stay readable); the next use rebuilds them.
    static void resetAttrLists();
    // No group name index yet: the null GUID.
    Guid indexOf(const std::string& name);
    // The group of an AD name: a canonical name when it holds "/", else a
    // name form the agent reads (sAMAccountName...); the null handle or an
    // empty object when none.
    ADObject findGroupByName(const std::string& name, CacheOps cacheOps);
    // The group with that Unix gid (with privateGroups, a user's made-up
    // group); the empty handle until the group lookups land.
    static ADObject findGroupByGID(uint32_t gid, bool privateGroups, const CacheOps& cacheOps);
};

}  // namespace vexo
