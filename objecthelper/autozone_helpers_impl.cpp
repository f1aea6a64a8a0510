// The auto zone's helpers over the real object helpers, their indexes and
// the agent's domain-controller cache; installed with the zone schemas'
// other hooks (schema_hooks_install.cpp).
#include "cache/random_guid.h"
#include "cache/vexocache.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/agent_cache.h"
#include "objecthelper/autozone_helpers.h"
#include "objecthelper/categories.h"
#include "objecthelper/group_expand.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/marker_object_helper.h"
#include "objecthelper/member_refresh.h"
#include "objecthelper/no_object.h"
#include "objecthelper/user_object_helper.h"
#include "objecthelper/userlookup.h"
#include "runtime/no_destructor.h"

namespace vexo {

namespace {

using objecthelper_detail::noObject;

using objecthelper_detail::agentCache;

IDLookUp& idLookUp(HelperKind kind)
{
    if (kind == HelperKind::User)
        return UserObjectHelper::instance();
    return GroupObjectHelper::instance();
}

class HelperBackedAutoZone : public AutoZoneHelpers {
public:
    bool hasCache() override { return agentCache() != nullptr; }
    ADObject cached(const Guid& guid) override
    {
        VexoCache* cache = agentCache();
        return cache != nullptr && !guid.isNull() ? cache->fetch(guid) : noObject();
    }
    void store(ADObject& object) override
    {
        if (VexoCache* cache = agentCache())
            cache->store(object);
    }
    void update(ADObject& object) override
    {
        if (VexoCache* cache = agentCache())
            cache->update(object);
    }
    void flush(ADObject& object) override
    {
        if (VexoCache* cache = agentCache())
            cache->flush(object);
    }
    void storeUpdateAttrs(ADObject& object, const std::vector<std::string>& names) override
    {
        if (VexoCache* cache = agentCache())
            cache->storeUpdateAttrs(object, names, true);
    }

    Guid indexOfSid(const SID& sid) override { return ADObjectHelper::instance().indexOfSid(sid); }
    bool hasRequiredAttrs(ADObject& object) override { return ADObjectHelper::instance().hasRequiredAttrs(object); }
    void prepare(ADObject& fresh, ADObject& previous, const CacheOps& cacheOps) override
    {
        ADObjectHelper::instance().prepare(fresh, previous, cacheOps);
    }
    void clearIndexes(ADObject& object) override { ADObjectHelper::instance().clearIndexes(object); }
    bool expired(ADObject& object, const CacheOps& cacheOps) override
    {
        return ADObjectHelper::instance().expired(object, cacheOps);
    }
    void removeInheritableAttrs(ADObject& object) override
    {
        if (ObjectHelper* helper = helperForCategory(object.getCategory()))
            helper->removeInheritableAttrs(object);
    }

    Guid indexOfId(HelperKind kind, uint32_t id) override { return idLookUp(kind).indexOfId(id); }
    ADObject firstById(HelperKind kind, std::string& keyOut) override { return idLookUp(kind).getFirstById(keyOut); }
    ADObject nextById(HelperKind kind, const std::string& key, std::string& keyOut) override
    {
        return idLookUp(kind).getNextById(key, keyOut);
    }
    bool userExpired(ADObject& user, const CacheOps& cacheOps) override
    {
        return UserObjectHelper::instance().expired(user, cacheOps);
    }
    void prepareUser(ADObject& user, const CacheOps& cacheOps) override
    {
        UserObjectHelper& users = UserObjectHelper::instance();
        ADObject previous = noObject();
        users.prepare(user, previous, cacheOps);
        users.clearIndexes(user);
    }
    ADObject findUserByADName(const std::string& name, CacheOps& cacheOps) override
    {
        return vexo::findUserByADName(name, cacheOps, true, true);
    }
    ADObject findGroupByName(const std::string& name, const CacheOps& cacheOps) override
    {
        return GroupObjectHelper::findGroupByName(name, cacheOps);
    }
    ADObject findByCanonicalName(const std::string& canonical, const std::string& category,
                                 const CacheOps& cacheOps, const char* const* attrs) override
    {
        return ObjectHelper::findByCanonicalName(canonical, category, cacheOps, attrs);
    }
    ADObject findGroupByGID(uint32_t gid, const CacheOps& cacheOps) override
    {
        return GroupObjectHelper::findGroupByGID(gid, false, cacheOps);
    }
    void fetchGroupUsers(ADObject& group, const CacheOps& cacheOps) override
    {
        DoneGroups done;
        vexo::fetchGroupUsers(group, done, cacheOps);
    }
    void checkMembershipRefresh(ADObject& group, const CacheOps& cacheOps) override
    {
        vexo::checkMembershipRefresh(group, cacheOps, 1, nullptr);
    }

    Guid markerGuid(const std::string& key) override
    {
        return MarkerObjectHelper::instance().getMarkerGuid(key, true);
    }
    int markerExpiry() override { return MarkerObjectHelper::instance().getExpirationTime(); }
    uint64_t markerStamp(const Guid& guid) override
    {
        VexoCache* cache = agentCache();
        return cache != nullptr && !guid.isNull() ? cache->recordStamp(guid) : 0;
    }
    uint64_t markerEpoch() override
    {
        VexoCache* cache = agentCache();
        return cache != nullptr ? cache->stampEpoch() : 0;
    }
    Guid newGuid() override { return randomGuid(); }
};

}  // namespace

bool installAutoZoneHelpers()
{
    static NoDestructor<HelperBackedAutoZone> helpers;
    setAutoZoneHelpers(&*helpers);
    return true;
}

}  // namespace vexo
