// The object helpers' base: the per-category rules for the directory objects
// the cache keeps (freshness, preparation, extension hooks, secondary
// indexes), the object-helper mutex, and the attribute lists the helpers hand
// to the directory bindings.
//
// Every helper is a process-wide singleton made on first use under the
// object-helper mutex and deleted at exit. Lock order: the cache's index
// lock, then the object-helper mutex, then a GuidIndex's store mutex; the
// zone hierarchy's mutex is never taken under the object-helper mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "adobject/adobject.h"
#include "cache/cacheops.h"
#include "runtime/mutex.h"
#include "wire/guid.h"

class Binding;

namespace vexo {

class IDLookUp;

// {"1.1", "objectCategory"}: no attribute but the category. Process-wide,
// null-terminated, never freed.
const char* const* minimalAttrList();
// The union of the lists of the 29 categories (categories.h), each name
// entry once, in table order. Rebuilt after resetAttrLists; arrays handed out
// stay readable to exit.
const char* const* allAttrList();
// A new array (calloc) of allAttrList() followed by attrs (not copied,
// duplicates kept); null for a null or empty attrs. The caller frees it.
// std::bad_alloc when memory runs out.
const char** allAttrListPlus(const char* const* attrs);
// The id recorded in "_AttrHash": 38 for no list, 0...36 for the well-known
// lists (by address), else a hash of the lower-cased names (37 or more).
uint32_t attrListId(const char* const* attrs);
// The list objects of a category are fetched with; for a category without a
// row, the authorization store's list of that class or the base list.
const char* const* attrListForCategory(const std::string& category);

// first's names, then those of second that first lacks (exact text), then
// the terminator.
std::vector<const char*> mergeLists(const char* const* first, const char* const* second);

// "objectCategory", "objectClass", "displayName", "cn", "uSNChanged",
// "sIDHistory", then the names of "agentrix.custom.attributes", null-ended.
// Built once; the array handed out is never changed or freed.
const char* const* baseAttrList();
// The next baseAttrList() builds a new array (reading the key again); arrays
// handed out before stay readable and terminated until exit.
void resetBaseAttrList();

class ObjectHelper {
public:
    ObjectHelper() = default;
    explicit ObjectHelper(std::string category) : m_category(std::move(category)) {}
    ObjectHelper(const ObjectHelper&) = delete;
    ObjectHelper& operator=(const ObjectHelper&) = delete;

    // The plain helper (empty category), made on first use.
    static ObjectHelper& instance();
    // Serialises the singletons' creation and the static lists' building.
    static Mutex& helperMutex();

    // The category of the helper's Unix-identity lookups ("Person",
    // "Group"; empty for most helpers).
    const std::string& category() const noexcept { return m_category; }

    // Ages in seconds: "agentrix.cache.expires" (3600) and
    // "agentrix.cache.refresh" (5); helpers of a category read the key with
    // their suffix first.
    virtual int getExpirationTime();
    virtual int getRefreshTime();
    virtual ~ObjectHelper();
    // Before a fetched object is cached: an unchanged uSNChanged marks it
    // indexed; a changed one (with cacheOps 0x02) clears the keys only the
    // cached copy had. SystemException "Null adobject" for a null fresh
    // object with a cached copy.
    virtual void prepare(ADObject& fresh, ADObject& cached, const CacheOps& cacheOps);
    // "Person" objects to the user helper, "Group" to the group helper.
    virtual void preserveCachedAttrs(ADObject& fresh, ADObject& cached, const CacheOps& cacheOps);
    virtual bool mergeInheritableAttrs(ADObject& object, ADObject& farther);
    virtual bool hasInheritableAttrs();
    virtual void removeInheritableAttrs(ADObject& object);
    virtual bool hasRequiredAttrs(ADObject& object);
    virtual std::string listMissingAttrs(ADObject& object);
    virtual void censor(ADObject& object);
    // The cached copy must be fetched again (with this helper's ages).
    virtual bool expired(ADObject& object, const CacheOps& cacheOps);
    virtual bool expired(ADObject& object, int expireAge, int refreshAge, const CacheOps& cacheOps);
    virtual bool expiredMembers(ADObject& object, const CacheOps& cacheOps, int flags);
    virtual void index(ADObject& object);
    virtual void clearIndexes(ADObject& fresh, ADObject& old);
    virtual void clearIndexes(ADObject& object);
    virtual void clearAllIndexes();
    // The joined zone's schema's operations of the same name.
    virtual ADObject addExtendedObject(ADObject& object, Binding& binding);
    virtual ADObject updateExtendedObject(ADObject& object, Binding& binding);
    virtual void removeExtendedObject(ADObject& object, Binding& binding);
    // The object's zone extension; empty when the directory has none.
    virtual ADObject getVEXOData(ADObject& object, Binding& binding);
    // One line per index on standard output.
    virtual void printIndexSizes();
    virtual IDLookUp* getIDLookUp();
    // The object of the helper's category with a Unix id or name in the
    // host's zones: the helper's index and the cache first, then each zone
    // level's schema, with the passwd/group override files applied
    // (unixlookup.cpp, channel "base.objecthelper"). An empty object when
    // none, and for a helper without an IDLookUp. While the directory
    // cannot be reached the cached copy answers, else that failure is
    // raised; when no level answers and one failed otherwise, its failure.
    virtual ADObject findByUnixID(uint32_t id, const CacheOps& cacheOps);
    virtual ADObject findByUnixName(const std::string& name, const CacheOps& cacheOps);
    // The object of a category by canonical name ("dom.ain/OU/name"), with
    // the category's list when attrs is null; an empty object when the name
    // has no such form, there is no agent or nothing converts.
    static ADObject findByCanonicalName(const std::string& canonical, const std::string& category,
                                        const CacheOps& cacheOps, const char* const* attrs);

    // The state of the helper's indexes: written under the cache's index
    // lock, read without a lock.
    virtual bool indexModified() const;
    virtual bool indexBuilding() const;
    virtual bool indexBuilt() const;
    virtual void setIndexBuilding();
    virtual void setIndexBuilt();
    // The raw state, and putting back one read before (a population that
    // failed), under the cache's index lock.
    int32_t indexStateValue() const;
    void restoreIndexState(int32_t state);

    // The helper's attribute list of a category, as the caching binding asks
    // for it.
    virtual const char* const* attrListForCategory(const std::string& category);

    // The copy was acquired before the refresh cut-off (a null or empty
    // object always is).
    static bool mustRefresh(ADObject& object);
    // The cut-off is set and later than when.
    static bool mustRefreshBasedOnTime(int64_t when);
    // Every copy acquired before when is stale from now on.
    static void setAllObjectsExpired(time_t when);
    static bool attrSameOrMustRefresh(ADObject& a, ADObject& b, const std::string& attribute, bool neither);
    static bool usnChanged(ADObject& a, ADObject& b);
    static bool extensionChanged(ADObject& a, ADObject& b, bool byGuid);

    // Appends the names of "agentrix.custom.attributes" (with "." and the
    // category when not empty) to list; the names live to exit. Call under
    // helperMutex().
    static void addCustomAttributes(std::vector<const char*>& list, const std::string& category);

protected:
    enum IndexState : int32_t { INDEX_NONE = 0, INDEX_BUILDING = 1, INDEX_BUILT = 2, INDEX_MODIFIED = 3 };
    void setIndexState(IndexState state);
    // The ages of a category: the general key (and its default), then the
    // key with the suffix (".user") when that is set.
    static int expireAgeWithSuffix(const std::string& suffix);
    static int refreshAgeWithSuffix(const std::string& suffix);
    // The expire key with the suffix alone, with the general default.
    static int expireAgeOfSuffixAlone(const std::string& suffix);

private:
    std::string m_category;
    std::atomic<int32_t> m_indexState{INDEX_NONE};
};

// The user helper (UserObjectHelper::instance) as the base helper's
// forwarding and the cache's index-building query reach it: set when the
// user helper's unit is part of the program, so that a program that never
// names the user helper (hostprobe) does not link its index files.
using UserHelperAccess = ObjectHelper& (*)();
UserHelperAccess userHelperAccess() noexcept;
void setUserHelperAccess(UserHelperAccess access) noexcept;

// The group helper (GroupObjectHelper::instance) in the same way: set when
// its unit is part of the program.
using GroupHelperAccess = ObjectHelper& (*)();
GroupHelperAccess groupHelperAccess() noexcept;
void setGroupHelperAccess(GroupHelperAccess access) noexcept;

// The user lookup by AD name (findUserByADName) as the Unix-identity
// lookups' override fall-back reaches it; set with the access above.
using UserADNameLookup = ADObject (*)(const std::string& name, CacheOps& cacheOps, bool createForeign,
                                      bool unixOnly);
UserADNameLookup userADNameLookup() noexcept;
void setUserADNameLookup(UserADNameLookup lookup) noexcept;

// The group lookup by AD name (GroupObjectHelper::findGroupByName) as the
// same fall-back reaches it for groups: set by the group helper's unit, so
// that a program that never looks groups up does not link the group
// helper's index files. Null: a group has no fall-back (empty handle).
using GroupADNameLookup = ADObject (*)(const std::string& name, CacheOps& cacheOps);
GroupADNameLookup groupADNameLookup() noexcept;
void setGroupADNameLookup(GroupADNameLookup lookup) noexcept;

// The helper of an object's category, as the domain helper hands work on
// (ADObjectHelper, whose unit sets it); null without that unit. The zone
// extension reaches the category rules through it, so that a program that
// prepares no cached objects does not link the helpers' table.
using CategoryHelperOf = ObjectHelper* (*)(ADObject& object);
CategoryHelperOf categoryHelperOf() noexcept;
void setCategoryHelperOf(CategoryHelperOf lookup) noexcept;

// What the cache's enumerations ask of the user helper beyond the base
// helper's calls: its login-shell decision, its attribute list and the
// zone hierarchy's population of users. Set with the access above by the
// user helper's unit; null members without it.
struct UserEnumerationHooks {
    void (*setShell)(ADObject& user, bool notify, CacheOps& cacheOps) = nullptr;
    const char* const* (*attrList)() = nullptr;
    void (*populateHierarchy)() = nullptr;
};
UserEnumerationHooks userEnumerationHooks() noexcept;
void setUserEnumerationHooks(UserEnumerationHooks hooks) noexcept;

// The helper singleton of one class: made on first use under the
// object-helper mutex, deleted at exit (in the reverse order of first use).
template <typename Helper>
Helper& helperSingleton()
{
    static std::unique_ptr<Helper> helper;
    Lock lock(ObjectHelper::helperMutex());
    if (!helper)
        helper = std::make_unique<Helper>();
    return *helper;
}

}  // namespace vexo
