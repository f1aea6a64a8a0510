#include <atomic>
#include <deque>

#include "adobject/adobject.h"
#include "adobject/entry_value.h"
#include "cache/cache_locks.h"
#include "objecthelper/helper_loggers.h"
#include "objecthelper/objecthelper.h"
#include "objecthelper/zonehier.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/no_destructor.h"
#include "runtime/properties.h"
#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

constexpr const char* CUSTOM_ATTRIBUTES_KEY = "agentrix.custom.attributes";
constexpr const char* FORCE_INDEX_UPDATE_KEY = "agentrix.cache.index.update.force";
// "no such object"
constexpr int LDAP_NO_SUCH_OBJECT_RC = 32;
// Read, write and USN check: what the extension is fetched with.
constexpr CacheOps EXTENSION_FETCH_OPS = 7;
constexpr CacheOps OPS_UPDATING = 0x02;

using objecthelper_detail::helperLogger;

// The names addCustomAttributes hands out; a deque never moves its texts.
std::deque<std::string>& customAttributeStore()
{
    static NoDestructor<std::deque<std::string>> store;
    return *store;
}

ADObject emptyObject() { return ADObject(static_cast<ADObjectImpl*>(nullptr)); }

}  // namespace

namespace {

std::atomic<UserHelperAccess> userAccess{nullptr};
std::atomic<GroupHelperAccess> groupAccess{nullptr};
std::atomic<decltype(UserEnumerationHooks::setShell)> userShellHook{nullptr};
std::atomic<decltype(UserEnumerationHooks::attrList)> userAttrListHook{nullptr};
std::atomic<decltype(UserEnumerationHooks::populateHierarchy)> userPopulateHook{nullptr};
std::atomic<CategoryHelperOf> categoryLookup{nullptr};

}  // namespace

UserHelperAccess userHelperAccess() noexcept { return userAccess.load(std::memory_order_acquire); }

void setUserHelperAccess(UserHelperAccess access) noexcept { userAccess.store(access, std::memory_order_release); }

GroupHelperAccess groupHelperAccess() noexcept { return groupAccess.load(std::memory_order_acquire); }

void setGroupHelperAccess(GroupHelperAccess access) noexcept { groupAccess.store(access, std::memory_order_release); }

namespace {

std::atomic<UserADNameLookup> adNameLookup{nullptr};
std::atomic<GroupADNameLookup> groupNameLookup{nullptr};

}  // namespace

UserADNameLookup userADNameLookup() noexcept { return adNameLookup.load(std::memory_order_acquire); }

void setUserADNameLookup(UserADNameLookup lookup) noexcept { adNameLookup.store(lookup, std::memory_order_release); }

GroupADNameLookup groupADNameLookup() noexcept { return groupNameLookup.load(std::memory_order_acquire); }

void setGroupADNameLookup(GroupADNameLookup lookup) noexcept
{
    groupNameLookup.store(lookup, std::memory_order_release);
}

CategoryHelperOf categoryHelperOf() noexcept { return categoryLookup.load(std::memory_order_acquire); }

void setCategoryHelperOf(CategoryHelperOf lookup) noexcept { categoryLookup.store(lookup, std::memory_order_release); }

UserEnumerationHooks userEnumerationHooks() noexcept
{
    return {userShellHook.load(std::memory_order_acquire), userAttrListHook.load(std::memory_order_acquire),
            userPopulateHook.load(std::memory_order_acquire)};
}

void setUserEnumerationHooks(UserEnumerationHooks hooks) noexcept
{
    userShellHook.store(hooks.setShell, std::memory_order_release);
    userAttrListHook.store(hooks.attrList, std::memory_order_release);
    userPopulateHook.store(hooks.populateHierarchy, std::memory_order_release);
}

ObjectHelper::~ObjectHelper() = default;

ObjectHelper& ObjectHelper::instance() { return helperSingleton<ObjectHelper>(); }

Mutex& ObjectHelper::helperMutex()
{
    static NoDestructor<Mutex> mutex;
    return *mutex;
}

void ObjectHelper::prepare(ADObject& fresh, ADObject& cached, const CacheOps& cacheOps)
{
    if (!cached)
        return;
    if (!fresh)
        throw SystemException(__FILE__, __LINE__, "Null adobject", 0);
    if (fresh.getCache() != nullptr)
        return;
    if (!cached.usnChanged(fresh) && !Props().getBool(FORCE_INDEX_UPDATE_KEY, false)) {
        fresh.setIndexed(true);
        return;
    }
    if ((cacheOps & OPS_UPDATING) != 0)
        clearIndexes(fresh, cached);
}

void ObjectHelper::preserveCachedAttrs(ADObject& fresh, ADObject& cached, const CacheOps& cacheOps)
{
    const std::string category = fresh.getCategory();
    if (category == "Person") {
        if (const UserHelperAccess user = userHelperAccess())
            user().preserveCachedAttrs(fresh, cached, cacheOps);
    }
    else if (category == "Group") {
        if (const GroupHelperAccess group = groupHelperAccess())
            group().preserveCachedAttrs(fresh, cached, cacheOps);
    }
}

bool ObjectHelper::mergeInheritableAttrs(ADObject&, ADObject&) { return true; }

bool ObjectHelper::hasInheritableAttrs() { return false; }

void ObjectHelper::removeInheritableAttrs(ADObject&) {}

bool ObjectHelper::hasRequiredAttrs(ADObject&) { return true; }

std::string ObjectHelper::listMissingAttrs(ADObject&) { return std::string(); }

void ObjectHelper::censor(ADObject&) {}

bool ObjectHelper::expiredMembers(ADObject&, const CacheOps&, int) { return false; }

void ObjectHelper::index(ADObject&) {}

void ObjectHelper::clearIndexes(ADObject&, ADObject&) {}

void ObjectHelper::clearIndexes(ADObject&) {}

void ObjectHelper::clearAllIndexes() {}

ADObject ObjectHelper::addExtendedObject(ADObject& object, Binding& binding)
{
    return ZoneHierarchy::instance().getSchema(1, binding)->addExtendedObject(object, binding, 0);
}

ADObject ObjectHelper::updateExtendedObject(ADObject& object, Binding& binding)
{
    return ZoneHierarchy::instance().getSchema(1, binding)->updateExtendedObject(object, binding, -1);
}

void ObjectHelper::removeExtendedObject(ADObject& object, Binding& binding)
{
    ZoneHierarchy::instance().getSchema(1, binding)->removeExtendedObject(object, binding);
}

ADObject ObjectHelper::getVEXOData(ADObject& object, Binding& binding)
{
    ADObject result = emptyObject();
    try {
        CacheOps ops = EXTENSION_FETCH_OPS;
        result = ZoneHierarchy::instance().getSchema(1, binding)->fetchExtension(object, binding, ops);
        const LoggerPtr logger = helperLogger();
        if (logger && logger->isLevelEnabled(Logger::DEBUG)) {
            const std::string extension = isEmptyObject(result) ? std::string("NONE") : entryValue(result, "_dn");
            VEXO_LOG(logger, Logger::DEBUG, "%s has extended object %s in forest.", entryValue(object, "_dn").c_str(),
                     extension.c_str());
        }
    } catch (const LDAPException& e) {
        if (e.rc() != LDAP_NO_SUCH_OBJECT_RC)
            throw;
        return emptyObject();
    }
    return result;
}

void ObjectHelper::printIndexSizes() {}

IDLookUp* ObjectHelper::getIDLookUp() { return nullptr; }

bool ObjectHelper::indexModified() const { return m_indexState.load(std::memory_order_acquire) == INDEX_MODIFIED; }

bool ObjectHelper::indexBuilding() const { return m_indexState.load(std::memory_order_acquire) == INDEX_BUILDING; }

bool ObjectHelper::indexBuilt() const { return m_indexState.load(std::memory_order_acquire) == INDEX_BUILT; }

void ObjectHelper::setIndexBuilding() { setIndexState(INDEX_BUILDING); }

void ObjectHelper::setIndexBuilt() { setIndexState(INDEX_BUILT); }

int32_t ObjectHelper::indexStateValue() const { return m_indexState.load(std::memory_order_acquire); }

void ObjectHelper::restoreIndexState(int32_t state) { setIndexState(static_cast<IndexState>(state)); }

void ObjectHelper::setIndexState(IndexState state)
{
    // The cache rebuilds its file only while no index is being built, and
    // decides that under this lock.
    Lock lock(cacheIndexLock());
    m_indexState.store(state, std::memory_order_release);
}

const char* const* ObjectHelper::attrListForCategory(const std::string& category)
{
    return vexo::attrListForCategory(category);
}

void ObjectHelper::addCustomAttributes(std::vector<const char*>& list, const std::string& category)
{
    std::string key = CUSTOM_ATTRIBUTES_KEY;
    if (!category.empty())
        key += "." + category;
    const std::shared_ptr<const ValueList> items = Props().getValueList(key, "");
    if (!items)
        return;
    for (const std::string& item : *items) {
        customAttributeStore().push_back(item);
        list.push_back(customAttributeStore().back().c_str());
        VEXO_LOG(helperLogger(), Logger::DEBUG, "Added customed attribute: %s into target attr list",
                 customAttributeStore().back().c_str());
    }
}

}  // namespace vexo
