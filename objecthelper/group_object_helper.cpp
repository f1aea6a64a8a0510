// The group helper itself: the singleton, the "gid" and "gname" indexes,
// the ages and the required attributes.
#include "objecthelper/group_object_helper.h"

#include <cstdio>
#include <memory>

#include "adobject/entry_value.h"
#include "cache/cache_locks.h"
#include "objecthelper/group_membership_hooks.h"
#include "objecthelper/guidindex.h"
#include "objecthelper/helper_loggers.h"
#include "objecthelper/index_keys.h"
#include "objecthelper/login_name_keys.h"
#include "objecthelper/member_refresh.h"
#include "objecthelper/private_group_hook.h"
#include "objecthelper/user_group_validation.h"
#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/no_destructor.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "wire/dn.h"

namespace vexo {

namespace {

// The override and PAM rules reach the group lookups through these, so that
// a program without the group helper does not link the helpers' stores.
const bool kMembershipHooksInstalled = [] {
    GroupMembershipHooks& hooks = groupMembershipHooks();
    hooks.findGroupByAnyName = &GroupObjectHelper::findGroupByAnyName;
    hooks.validateUserGroup = &validateUserGroup;
    hooks.refreshGroupUsers = &refreshGroupUsers;
    return true;
}();

using objecthelper_detail::PREFERRED_DOMAINS_KEY;
using objecthelper_detail::SAM_PREFIX;
using objecthelper_detail::UPN_PREFIX;

using objecthelper_detail::groupLogger;

// One pair for every group helper, made on first use under the
// object-helper mutex ("gid" first); never closed.
struct GroupIndexes {
    GroupIndexes()
    {
        Lock lock(ObjectHelper::helperMutex());
        gid = std::make_unique<GuidIndex>("gid");
        gname = std::make_unique<GuidIndex>("gname");
    }
    std::unique_ptr<GuidIndex> gid;
    std::unique_ptr<GuidIndex> gname;
};

GroupIndexes& groupIndexes()
{
    static NoDestructor<GroupIndexes> indexes;
    return *indexes;
}

ObjectHelper& groupHelperInstance() { return GroupObjectHelper::instance(); }

// The base helper's forwarding, the cache's query and its enumerations
// reach the group helper through this once its unit is linked.
const struct GroupHelperAccessInstaller {
    GroupHelperAccessInstaller() { setGroupHelperAccess(&groupHelperInstance); }
} groupHelperAccessInstaller;

ADObject groupByADName(const std::string& name, CacheOps& cacheOps)
{
    return GroupObjectHelper::findGroupByName(name, cacheOps);
}

// The Unix-identity lookups reach the group lookup by AD name through this
// once the group helper's unit is linked.
const struct GroupLookupInstaller {
    GroupLookupInstaller() { setGroupADNameLookup(&groupByADName); }
} groupLookupInstaller;

// The schemas' cache population looks private groups up through this once
// the group helper's unit is linked.
const struct GroupByGidInstaller {
    GroupByGidInstaller() { setGroupByGidLookup(&GroupObjectHelper::findGroupByGID); }
} groupByGidInstaller;

}  // namespace

GroupObjectHelper::GroupObjectHelper() : ObjectHelper("Group") { m_lookupCategory = "Group"; }

GroupObjectHelper::~GroupObjectHelper() = default;

GroupObjectHelper& GroupObjectHelper::instance() { return helperSingleton<GroupObjectHelper>(); }

GuidIndex& GroupObjectHelper::idIndex() { return *groupIndexes().gid; }

GuidIndex& GroupObjectHelper::nameIndex() { return *groupIndexes().gname; }

int GroupObjectHelper::getExpirationTime() { return expireAgeWithSuffix(".group"); }

int GroupObjectHelper::getRefreshTime() { return refreshAgeWithSuffix(".group"); }

bool GroupObjectHelper::expired(ADObject& object, const CacheOps& cacheOps)
{
    return ObjectHelper::expired(object, getExpirationTime(), getRefreshTime(), cacheOps);
}

bool GroupObjectHelper::hasRequiredAttrs(ADObject& object)
{
    return object.attributeExists("_UnixName", false) && object.attributeExists("_Gid", false);
}

std::string GroupObjectHelper::listMissingAttrs(ADObject& object)
{
    std::string missing;
    if (!object.attributeExists("_UnixName", false))
        missing += " _UnixName";
    if (!object.attributeExists("_Gid", false))
        missing += " _Gid";
    return missing;
}

void GroupObjectHelper::index(ADObject& object)
{
    checkNullObject(object);
    const LoggerPtr logger = groupLogger();
    const std::string dn = entryValue(object, "_dn");
    const Guid guid = object.getGuid();
    VEXO_LOG(logger, Logger::TRACE, "Create index for %s", dn.c_str());
    if (object.attributeExists("_Gid", false)) {
        const std::string key = unixIdKey(entryValue(object, "_Gid"));
        VEXO_LOG(logger, Logger::TRACE, "Create index for %s - %s", dn.c_str(), key.c_str());
        idIndex().put(key, guid);
    }
    for (const char* name : {"_UnixName", "canonicalName"}) {
        if (!object.attributeExists(name, false))
            continue;
        const std::string key = entryValue(object, name);
        VEXO_LOG(logger, Logger::TRACE, "Create index for %s - %s", dn.c_str(), key.c_str());
        nameIndex().put(key, guid);
    }
    if (!object.attributeExists("sAMAccountName", false))
        return;
    const std::string sam = accountKey(SAM_PREFIX, object);
    VEXO_LOG(logger, Logger::TRACE, "Create index for %s - %s", dn.c_str(), sam.c_str());
    nameIndex().put(sam, guid);
    if (Props().getBool(PN::AGENTRIX_CACHE_UPN_INDEX, false)) {
        const std::string upn = accountKey(UPN_PREFIX, object);
        VEXO_LOG(logger, Logger::TRACE, "Create index for %s - %s", dn.c_str(), upn.c_str());
        nameIndex().put(upn, guid);
    }
}

void GroupObjectHelper::clearIndexes(ADObject& object)
{
    checkNullObject(object);
    const LoggerPtr logger = groupLogger();
    const std::string dn = entryValue(object, "_dn");
    VEXO_LOG(logger, Logger::TRACE, "clearIndexes %s", dn.c_str());
    const std::string gid = entryValue(object, "_Gid");
    if (!gid.empty()) {
        const std::string key = unixIdKey(gid);
        idIndex().erase(key);
        VEXO_LOG(logger, Logger::TRACE, "clearIndexes %s - %s", dn.c_str(), key.c_str());
    }
    for (const char* name : {"_UnixName", "canonicalName"}) {
        const std::string key = entryValue(object, name);
        if (key.empty())
            continue;
        VEXO_LOG(logger, Logger::TRACE, "clearIndexes %s - %s", dn.c_str(), key.c_str());
        nameIndex().erase(key);
    }
    if (!object.attributeExists("sAMAccountName", false))
        return;
    const std::string sam = accountKey(SAM_PREFIX, object);
    VEXO_LOG(logger, Logger::TRACE, "clearIndexes %s - %s", dn.c_str(), sam.c_str());
    nameIndex().erase(sam);
    // Whatever the setting says now: the key may have been written before,
    // and a renamed group must not answer its old name.
    nameIndex().erase(accountKey(UPN_PREFIX, object));
}

void GroupObjectHelper::clearAllIndexes()
{
    Lock lock(cacheIndexLock());
    idIndex().clear();
    nameIndex().clear();
    setIndexState(INDEX_MODIFIED);
}

void GroupObjectHelper::printIndexSizes()
{
    std::printf("GroupObjectHelper nameIndex:%d idIndex:%d\n", nameIndex().size(), idIndex().size());
    std::fflush(stdout);
}

IDLookUp* GroupObjectHelper::getIDLookUp() { return &GroupObjectHelper::instance(); }

bool GroupObjectHelper::isUnixNameKey(const std::string& key)
{
    return key.rfind(SAM_PREFIX, 0) != 0 && key.rfind(UPN_PREFIX, 0) != 0 && key.find('/') == std::string::npos;
}

Guid GroupObjectHelper::indexOf(const std::string& name)
{
    const bool upn = Props().getBool(PN::AGENTRIX_CACHE_UPN_INDEX, false);
    const std::shared_ptr<const ValueList> domains = Props().getValueList(PREFERRED_DOMAINS_KEY, "");
    const bool qualified = name.find('@') != std::string::npos;
    if (!upn || !domains || domains->empty() || qualified) {
        Guid guid = nameIndex().get(name);
        if (guid.isNull() && qualified)
            guid = nameIndex().get(SAM_PREFIX + toUpper(name));
        return guid;
    }
    for (const std::string& domain : *domains) {
        const std::string key = UPN_PREFIX + toUpper(name + "@" + domain);
        const Guid guid = nameIndex().get(key);
        if (!guid.isNull()) {
            VEXO_LOG(groupLogger(), Logger::TRACE, "found group object with index:%s", key.c_str());
            return guid;
        }
    }
    return Guid();
}

std::string getSAMAcctWithDomain(ADObject& object, const std::string& fallbackDomain)
{
    std::string name = trim(entryValue(object, "sAMAccountName"));
    name = name.substr(0, name.find('$')) + ".";
    std::string domain;
    try {
        domain = dnToDomain(entryValue(object, "_dn"));
    } catch (const VEXOException& error) {
        VEXO_LOG(groupLogger(), Logger::DEBUG, "Failed to determine domain from DN (error:%s), use domain '%s' instead.",
                 error.what(), fallbackDomain.c_str());
        domain = fallbackDomain;
    }
    return name + domain;
}

}  // namespace vexo
