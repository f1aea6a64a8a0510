// The enumeration source the cache's sessions and population use
// (cache/enumeration_source.h), over what this component has: the zone
// hierarchy, the user and group helpers' Unix-name walks and index states,
// the user helper's login shell and attribute list, the registered binding
// helpers' freshness, the override files and the authorization store's
// reload.
#include "cache/bgpagedsearch.h"
#include "cache/binding_helpers.h"
#include "cache/enumeration_source.h"
#include "objecthelper/idlookup.h"
#include "objecthelper/objecthelper.h"
#include "objecthelper/overrides.h"
#include "objecthelper/sam_hooks.h"
#include "objecthelper/zonehier.h"
#include "runtime/error_util.h"

namespace vexo {

namespace {

BindingHelpers& registeredHelpers()
{
    BindingHelpers* helpers = bindingHelpers();
    if (helpers == nullptr)
        throw NotFoundException(__FILE__, __LINE__, "no object helpers are registered", 1);
    return *helpers;
}

// The user and group helpers through their access: a program that never
// links them (and their index files) never enumerates.
ObjectHelper& helperOfKind(HelperKind kind)
{
    if (kind == HelperKind::Group) {
        const GroupHelperAccess group = groupHelperAccess();
        if (group == nullptr)
            throw NotFoundException(__FILE__, __LINE__, "the group object helper is not part of this program", 1);
        return group();
    }
    UserHelperAccess access = userHelperAccess();
    if (access == nullptr)
        throw NotFoundException(__FILE__, __LINE__, "the user object helper is not part of this program", 1);
    return access();
}

class HelperEnumerationSource : public EnumerationSource {
public:
    bool hierarchyLoaded() override { return ZoneHierarchy::instance().loaded; }
    // An empty hierarchy makes level 1 (kept by the hierarchy, so the
    // pointer stays good).
    EnumerationSchema* schemaAt(int level) override { return ZoneHierarchy::instance().levelSchema(level).get(); }
    int zoneLevelOf(EnumerationSchema* schema) override
    {
        ZoneHierarchy& hierarchy = ZoneHierarchy::instance();
        if (schema == nullptr)
            return hierarchy.getZoneLevel();
        Lock lock(hierarchy.hierarchyMutex);
        for (std::size_t level = 0; level < hierarchy.levels.size(); ++level) {
            if (hierarchy.levels[level].schema.get() == schema)
                return static_cast<int>(level);
        }
        return -1;
    }
    void populateHierarchy() override
    {
        if (auto hook = userEnumerationHooks().populateHierarchy)
            hook();
    }

    // The Unix-name index of the kind's helper ("uname", "gname") in key
    // order. current and keyOut may be one string.
    ADObject indexFirst(HelperKind kind, std::string& keyOut) override { return lookupOf(kind)->getFirstByName(keyOut); }
    ADObject indexNext(HelperKind kind, const std::string& current, std::string& keyOut) override
    {
        return lookupOf(kind)->getNextByName(current, keyOut);
    }
    void setShell(ADObject& user, bool notify, const CacheOps& cacheOps) override
    {
        CacheOps ops = cacheOps;
        if (auto hook = userEnumerationHooks().setShell)
            hook(user, notify, ops);
    }
    // The user helper's list is built on first use, after the settings are
    // read; every list it hands out lives to exit, so background searches
    // may keep it.
    const char* const* userAttrList() override
    {
        auto hook = userEnumerationHooks().attrList;
        const char* const* list = hook != nullptr ? hook() : allAttrList();
        registerStaticAttrList(list);
        return list;
    }
    bool indexModified(HelperKind kind) override { return helperOfKind(kind).indexModified(); }
    void setIndexBuilding(HelperKind kind) override { helperOfKind(kind).setIndexBuilding(); }
    void setIndexBuilt(HelperKind kind) override { helperOfKind(kind).setIndexBuilt(); }
    int32_t indexState(HelperKind kind) override { return helperOfKind(kind).indexStateValue(); }
    void restoreIndexState(HelperKind kind, int32_t state) override { helperOfKind(kind).restoreIndexState(state); }
    // Through the registered binding helpers: programs that open no cache
    // do not link the helpers' index files.
    bool markerExpired(ADObject& marker, const CacheOps& cacheOps) override
    {
        return registeredHelpers().markerObjectHelper().expired(marker, cacheOps);
    }
    bool objectExpired(ADObject& object, const CacheOps& cacheOps) override
    {
        return registeredHelpers().adObjectHelper().expired(object, cacheOps);
    }
    const char* const* attrListForCategory(const std::string& category) override
    {
        return vexo::attrListForCategory(category);
    }
    bool applyUserOverrides(ADObject& user) override { return ApplyUserOverrides(user); }
    bool applyGroupOverrides(ADObject& group) override { return ApplyGroupOverrides(group); }
    int reloadAll(bool force, bool fromDirectory) override
    {
        int opt = 0;
        sam::ReloadAll(force, fromDirectory, &opt);
        return opt;
    }

private:
    static IDLookUp* lookupOf(HelperKind kind) { return helperOfKind(kind).getIDLookUp(); }
};

const struct EnumerationSourceInstaller {
    EnumerationSourceInstaller()
    {
        static HelperEnumerationSource source;
        (void)setEnumerationSource(&source);
    }
} enumerationSourceInstaller;

}  // namespace

}  // namespace vexo
