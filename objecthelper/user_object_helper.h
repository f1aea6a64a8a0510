// The object helper of the category "Person": every user object the
// directory cache stores, flushes or finds by name passes through it. It
// keeps the process-wide "uid" (Unix uid -> GUID) and "uname" (Unix name,
// "~:SAM:" and "~:UPN:" keys -> GUID) indexes beside the cache, the user
// attribute lists, and shapes fetched users (prepare: the Unix profile,
// GECOS, names, password times, kept cache-only values, the login shell).
// Channel "base.objecthelper.user".
//
// The lookups (findUserByName, findUserByUID, findUserByUnixName) answer
// through the user lookups (userlookup.h); group membership is
// validateUserGroup's (user_group_validation.h).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "objecthelper/idlookup.h"
#include "objecthelper/objecthelper.h"

namespace vexo {

class UserObjectHelper : public ObjectHelper, public IDLookUp {
public:
    // Category "Person". The "uid" and "uname" indexes, one pair for every
    // user helper and subclass, are opened the first time any of them needs
    // them and stay open to exit.
    UserObjectHelper();
    ~UserObjectHelper() override;

    // The process's user helper (created on first use).
    static UserObjectHelper& instance();

    // Ages with the ".user" keys.
    int getExpirationTime() override;
    int getRefreshTime() override;

    // Shapes a user fetched from the directory before it is cached.
    void prepare(ADObject& fresh, ADObject& cached, const CacheOps& cacheOps) override;
    // Keeps the secrets, the directory-copy values and the membership of
    // the cached copy. SystemException "Null adobject" for a null fresh
    // handle with a cached copy.
    void preserveCachedAttrs(ADObject& fresh, ADObject& cached, const CacheOps& cacheOps) override;
    // The Unix attributes a usable user needs (computers always pass).
    bool hasRequiredAttrs(ADObject& object) override;
    // Strips password data as the configuration allows.
    void censor(ADObject& object) override;
    bool hasInheritableAttrs() override { return true; }
    // The zone walk's inheritance (userinherit.cpp): the Unix attributes,
    // "_GECOS" while the hierarchy's gecosInheritable is set and the
    // extended attributes while "aix.user.inherit.attrs" reads true are
    // taken from the farther level when the object lacks them; true when
    // none is missing afterwards.
    bool mergeInheritableAttrs(ADObject& object, ADObject& farther) override;
    void removeInheritableAttrs(ADObject& object) override;
    // " name" for each missing Unix attribute, in list order.
    std::string listMissingAttrs(ADObject& object) override;
    // The AIX then HP-UX extended attributes the object lacks, from source.
    bool mergeExtendedAttr(ADObject& object, ADObject& source);
    void removeExtendedAttrs(ADObject& object);

    using ObjectHelper::clearIndexes;
    void index(ADObject& object) override;
    void clearIndexes(ADObject& object) override;
    // Empties both indexes under the cache's index lock; state modified.
    void clearAllIndexes() override;
    // "UserObjectHelper nameIndex:%d idIndex:%d\n" on standard output.
    void printIndexSizes() override;
    // The user helper instance's IDLookUp (also from a subclass).
    IDLookUp* getIDLookUp() override;

    bool isUnixNameKey(const std::string& key) override;
    // A login name through the name index (preferred domains, the UPN and
    // SAM keys by the "agentrix.cache.*" settings); null when not found.
    Guid indexOf(const std::string& name) override;
    // The caching binding's lookup by attribute ("userPrincipalName",
    // "sAMAccountName", "_UnixName") in its domain.
    virtual Guid indexOf(const std::string& attr, const std::string& value, const std::string& domain);

    // The user attribute list (built on first use; see user_attr_lists.cpp).
    static const char* const* attrList();
    // The user list followed by the computer-only names it lacks (exact
    // text); rebuilt after resetAttrLists, which retires the old array
    // (computeroh.cpp). It is ComputerObjectHelper::attrList.
    static const char* const* userOrComputerAttrList();
    // "_UnixName", "_HomeDirectory", "_LoginShell", "_Gid", "_Uid".
    static const char* const* unixAttrList();
    // The next attrList() builds a new list and name map; a list handed out
    // before stays readable and terminated until exit.
    static void resetAttrLists();
    // The spelling of a name in the user list (case ignored); the name
    // itself when the list does not hold it.
    static std::string mapAttrName(const std::string& name);
    // The name-service caches are to be refreshed in 5 s
    // ("TimeEventReConfigSystemServices" on "bg-MAIN").
    static void scheduleReConfigSystemServices();

    // Keeps the cached copy's membership values; flags a deferred update
    // when that membership is not current.
    void preserveGroupsAttr(ADObject& fresh, ADObject& cached, const CacheOps& cacheOps);
    // The "uname"/"uid" keys of fresh differ from those cached was indexed
    // under.
    bool indexChanged(ADObject& cached, ADObject& fresh);
    // "_NtlmName" := NTLM domain + separator + sAMAccountName, when it can.
    void genNtlmName(ADObject& object);
    // The user's membership has expired (never while the directory cannot
    // be reached); acquiredOut (may be null) receives "_MembershipAcquired".
    bool expiredGroup(ADObject& user, const CacheOps& cacheOps, time_t* acquiredOut);

    // The user's object, the empty handle when none is known; a name or uid
    // the directory does not have may give an object carrying
    // "_negativeResponse".
    virtual ADObject findUserByName(const std::string& name, int cacheOps);
    virtual ADObject findUserByUID(uid_t uid, int cacheOps);
    // By UNIX log-in name; storeNegative keeps a miss as a negative entry.
    virtual ADObject findUserByUnixName(const std::string& name, int cacheOps, bool storeNegative);

protected:
    GuidIndex& idIndex() override;
    GuidIndex& nameIndex() override;
};

// Replaces every ':' of "_UnixName", "_HomeDirectory" and "_GECOS" by '_'.
void attributeSanityCheck(ADObject& object);
// Gives fresh a copy of cached's values of name when fresh has none; true
// when fresh holds the attribute afterwards.
bool preserveAttr(ADObject& fresh, ADObject& cached, const std::string& name);

}  // namespace vexo
