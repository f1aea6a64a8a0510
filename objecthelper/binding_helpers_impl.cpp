// The object helpers as the caching binding calls them (cache/
// binding_helpers.h), registered by the start-up object.
#include "objecthelper/binding_helpers_impl.h"

#include "objecthelper/ad_object_helper.h"
#include "objecthelper/marker_object_helper.h"
#include "objecthelper/user_object_helper.h"
#include "runtime/error_util.h"
#include "runtime/no_destructor.h"
#include "wire/guid.h"

namespace vexo {

namespace {

// One helper; cached is null for the plain helper, which keeps no index.
class ObjectHelperAdapter : public BindingObjectHelper {
public:
    ObjectHelperAdapter(ObjectHelper& (*helper)(), CachedObjectHelper& (*cached)())
        : m_helper(helper), m_cached(cached)
    {
    }

    Guid indexOf(const std::string& dn) override
    {
        if (m_cached != nullptr)
            return m_cached().indexOf(dn);
        // Without an index only a GUID DN names its object.
        if (dn.rfind("<GUID=", 0) == 0) {
            try {
                return Guid(guidFromExtendedDN(dn));
            } catch (const VEXOException&) {
                // Not a GUID after all.
            }
        }
        return Guid();
    }
    bool expired(ADObject& object, const CacheOps& cacheOps) override { return m_helper().expired(object, cacheOps); }
    void prepare(ADObject& fresh, ADObject& cached, const CacheOps& cacheOps) override
    {
        m_helper().prepare(fresh, cached, cacheOps);
    }
    void preserveCachedAttrs(ADObject& fresh, ADObject& cached, const CacheOps& cacheOps) override
    {
        m_helper().preserveCachedAttrs(fresh, cached, cacheOps);
    }
    bool mustRefresh(ADObject& object) override { return ObjectHelper::mustRefresh(object); }
    bool cachedAttributesMatch(ADObject& object, const char* const* attrs) override
    {
        return ADObjectHelper::instance().cachedAttributesMatch(object, attrs);
    }
    const char* const* attrListForCategory(const std::string& category) override
    {
        return m_helper().attrListForCategory(category);
    }

private:
    ObjectHelper& (*m_helper)();
    CachedObjectHelper& (*m_cached)();
};

template <typename Helper>
ObjectHelper& plainOf()
{
    return Helper::instance();
}

template <typename Helper>
CachedObjectHelper& cachedOf()
{
    return Helper::instance();
}

class MarkerAdapter : public BindingMarkerHelper {
public:
    Guid getMarkerGuid(const std::string& key, bool create) override
    {
        return MarkerObjectHelper::instance().getMarkerGuid(key, create);
    }
    bool expired(ADObject& marker, const CacheOps& cacheOps) override
    {
        return MarkerObjectHelper::instance().expired(marker, cacheOps);
    }
};

class UserAdapter : public BindingUserHelper {
public:
    Guid indexOf(const std::string& attr, const std::string& name, const std::string& domain) override
    {
        return UserObjectHelper::instance().indexOf(attr, name, domain);
    }
};

class Helpers : public BindingHelpers {
public:
    BindingObjectHelper& objectHelper() override { return m_plain; }
    BindingObjectHelper& adObjectHelper() override { return m_ad; }
    BindingObjectHelper& gcObjectHelper() override { return m_gc; }
    BindingMarkerHelper& markerObjectHelper() override { return m_marker; }
    BindingUserHelper& userObjectHelper() override { return m_user; }
    uint32_t attrListId(const char* const* attrs) override { return vexo::attrListId(attrs); }
    const char** allAttrListPlus(const char* const* attrs) override { return vexo::allAttrListPlus(attrs); }
    const char* const* attrListForCategory(const std::string& category) override
    {
        return vexo::attrListForCategory(category);
    }

private:
    ObjectHelperAdapter m_plain{&plainOf<ObjectHelper>, nullptr};
    ObjectHelperAdapter m_ad{&plainOf<ADObjectHelper>, &cachedOf<ADObjectHelper>};
    ObjectHelperAdapter m_gc{&plainOf<GCObjectHelper>, &cachedOf<GCObjectHelper>};
    MarkerAdapter m_marker;
    UserAdapter m_user;
};

}  // namespace

BindingHelpers& objectBindingHelpers()
{
    // Lives to exit: bindings made with it may outlive static destruction.
    static NoDestructor<Helpers> helpers;
    return *helpers;
}

}  // namespace vexo
