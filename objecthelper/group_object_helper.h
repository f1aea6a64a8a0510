// The object helper of the category "Group": every group object the
// directory cache stores, flushes or finds passes through it. It keeps the
// process-wide "gid" (Unix gid -> GUID) and "gname" (Unix name, canonical
// name, "~:SAM:" and "~:UPN:" keys -> GUID) indexes beside the cache, the
// group attribute lists, and shapes fetched security groups (zone profile,
// NTLM name, cache-only member lists kept from the cached copy). It also
// answers the group lookups (by Unix name, gid, account, canonical or any
// name, with automatic private groups and negative entries), the zone
// inheritance of group attributes and the member-list freshness rules.
// Channel "base.objecthelper.group".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "objecthelper/idlookup.h"
#include "objecthelper/objecthelper.h"

class ADCacheBinding;

namespace vexo {

class ExtAttrTable;
class VexoCache;

class GroupObjectHelper : public ObjectHelper, public IDLookUp {
public:
    // Category "Group". The "gid" and "gname" indexes, one pair for every
    // group helper, are opened the first time one of them is needed ("gid"
    // first) and stay open to exit.
    GroupObjectHelper();
    ~GroupObjectHelper() override;

    // Made on first use under the object-helper mutex, deleted at exit.
    static GroupObjectHelper& instance();

    // Ages with the ".group" keys, read on every call.
    int getExpirationTime() override;
    int getRefreshTime() override;

    // Shapes a group fetched from the directory before it is cached.
    // Negative entries and made-up groups are left alone; a distribution
    // group only has the cached copy's keys removed (when the directory
    // answered and cacheOps has 0x02).
    void prepare(ADObject& fresh, ADObject& cached, const CacheOps& cacheOps) override;
    // preserveMemberAttrs when there is a cached copy.
    void preserveCachedAttrs(ADObject& fresh, ADObject& cached, const CacheOps& cacheOps) override;
    // "_UnixName", "_Gid" and "_Required" come from the nearest zone level
    // that sets them (and the AIX group attributes while
    // "aix.group.inherit.attrs" is true): true when all are set now.
    bool mergeInheritableAttrs(ADObject& object, ADObject& farther) override;
    bool hasInheritableAttrs() override { return true; }
    void removeInheritableAttrs(ADObject& object) override;
    // "_UnixName" and "_Gid".
    bool hasRequiredAttrs(ADObject& object) override;
    // " _UnixName", " _Gid" for each one missing.
    std::string listMissingAttrs(ADObject& object) override;
    using ObjectHelper::expired;
    bool expired(ADObject& object, const CacheOps& cacheOps) override;
    // The directory list (ad != 0: "_ExpandedADMembers") or the Unix list
    // (ad == 0: "_Members") must be built again.
    bool expiredMembers(ADObject& object, const CacheOps& cacheOps, int ad) override;

    using ObjectHelper::clearIndexes;
    void index(ADObject& object) override;
    void clearIndexes(ADObject& object) override;
    // Empties both indexes under the cache's index lock; state modified.
    void clearAllIndexes() override;
    // "GroupObjectHelper nameIndex:%d idIndex:%d\n" on standard output.
    void printIndexSizes() override;
    IDLookUp* getIDLookUp() override;

    // Not a "~:SAM:"/"~:UPN:" key and no '/' (canonical names).
    bool isUnixNameKey(const std::string& key) override;
    // A name through "gname": with "agentrix.cache.upn.index" and preferred
    // login domains a plain name only by its "~:UPN:" keys; else the name
    // itself, then (with '@') its "~:SAM:" key. Null when not found.
    Guid indexOf(const std::string& name) override;

    // The index keys of cached and fresh differ.
    bool indexChanged(ADObject& cached, ADObject& fresh);
    // "_NtlmName" := NTLM domain + separator + sAMAccountName, when it can.
    void genNtlmName(ADObject& object);
    // Carries the cached copy's member lists and their times into fresh.
    void preserveMemberAttrs(ADObject& fresh, ADObject& cached);
    // The AIX group attributes of the shared table.
    bool mergeAixExtendedAttr(ADObject& object, ADObject& farther);
    void removeAixExtendedAttrs(ADObject& object);

    // "sAMAccountName", "groupType", "canonicalName", "primaryGroupToken",
    // "description", "msDS-AzLDAPQuery" after the base list, then the zone
    // schemas' names and the custom "group" names. Built on first use.
    static const char* const* attrList();
    // The user-or-computer list followed by the group names it lacks.
    static const char* const* userOrGroupAttrList();
    // Retires both lists (they stay readable); the next use rebuilds them.
    static void resetAttrLists();

    // The lookups. A miss is an empty handle or a negative entry, never an
    // exception; a negative entry is stored only when nothing failed on the
    // way. privateGroups: a user whose uid is its primary gid answers a
    // made-up group of its own when no group has that name or gid.
    static ADObject findGroupByUnixName(const std::string& name, bool privateGroups, const CacheOps& cacheOps);
    static ADObject findGroupByGID(uint32_t gid, bool privateGroups, const CacheOps& cacheOps);
    // "name", "DOMAIN\name" or "name@domain"; a plain name in the joined
    // domain, then the global catalog.
    static ADObject findGroupBySamAccountName(const std::string& name, const CacheOps& cacheOps);
    static ADObject findGroupByCanonicalName(const std::string& name, const CacheOps& cacheOps);
    // By canonical name when the name holds '/', else by account.
    static ADObject findGroupByName(const std::string& name, const CacheOps& cacheOps);
    static ADObject findGroupByAnyName(const std::string& name, bool privateGroups, const CacheOps& cacheOps);
    // The user's private group (a new GUID each time), stored into the
    // user's cache when the user came from one.
    static ADObject makeAutoPrivateGroup(ADObject& user);

    // Member-list freshness: 0 up to date (or made up, or overridden), 1
    // build now (partial object, list never built), 2 expired.
    static int _chkMemberRefresh(ADObject& group, const CacheOps& cacheOps, int ad);
    // The group's direct members must be read again: a sub-group missing
    // from the cache or changed (uSNChanged) in the directory.
    static bool subGroupsNeedRefresh(ADObject& group, const CacheOps& cacheOps);
    // Stamps the rebuilt lists' times and writes the member attributes into
    // the cached copy (update only).
    static void updateGroupMembersAttr(ADObject& group, VexoCache& cache, bool unixUpdated);

    // The DNs of the groups whose expansion runs on this thread, outermost
    // first: one process-wide list while no Thread exists, then one list a
    // thread. A caller that holds a group's membership test on its own
    // expansion reads it.
    static std::vector<std::string>& expansionStack();
    static void pushExpansionStack(const std::string& dn);
    // Removes the last DN; nothing on an empty list.
    static void popExpansionStack();

protected:
    GuidIndex& idIndex() override;
    GuidIndex& nameIndex() override;
};

// A computer's host name from its account: "HOST01$" under DC=ad,DC=test
// gives "HOST01.AD.TEST"; fallbackDomain when the DN names no domain.
std::string getSAMAcctWithDomain(ADObject& object, const std::string& fallbackDomain);

// The users whose primary group the group is: their SIDs to
// "_ExpandedADMembers"; those with a Unix name to unixMembers, their
// principal keys to "_MembersDN" and overridden names to "_MembersOvrd".
// A failing search ends it, keeping what was added.
void addPrimaryGroupUsers(ADCacheBinding* binding, ADObject& group, ADAttribute& unixMembers,
                          const CacheOps& cacheOps);

}  // namespace vexo
