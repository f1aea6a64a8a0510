#include "objecthelper/user_object_helper.h"

#include <cstdio>
#include <memory>

#include "adobject/entry_value.h"
#include "cache/cache_locks.h"
#include "objecthelper/guidindex.h"
#include "objecthelper/helper_loggers.h"
#include "objecthelper/index_keys.h"
#include "objecthelper/login_name_keys.h"
#include "objecthelper/marker_object_helper.h"
#include "objecthelper/zonehier.h"
#include "objecthelper/user_shell.h"
#include "objecthelper/userlookup.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "wire/dn.h"

namespace vexo {

namespace {

using objecthelper_detail::PREFERRED_DOMAINS_KEY;
using objecthelper_detail::SAM_PREFIX;
using objecthelper_detail::UPN_PREFIX;

constexpr const char* UPN_INDEX_KEY = "agentrix.cache.upn.index";
constexpr const char* USE_PREFERRED_DOMAINS_KEY = "agentrix.cache.use.preferred.login.domains";

using objecthelper_detail::userLogger;

// One pair for every user helper and subclass, made on first use under the
// object-helper mutex; closed at exit.
struct UserIndexes {
    UserIndexes()
    {
        Lock lock(ObjectHelper::helperMutex());
        uid = std::make_unique<GuidIndex>("uid");
        uname = std::make_unique<GuidIndex>("uname");
    }
    std::unique_ptr<GuidIndex> uid;
    std::unique_ptr<GuidIndex> uname;
};

UserIndexes& userIndexes()
{
    static UserIndexes indexes;
    return indexes;
}

// The GUID the Unix keys point to: "_AltKey" when set, else the object's.
Guid indexGuid(ADObject& object)
{
    const std::string altKey = entryValue(object, "_AltKey");
    if (!altKey.empty())
        return Guid(guidFromString(altKey));
    return object.getGuid();
}

bool hasSamKey(ADObject& object)
{
    return !object.attributeExists("_AltKey", true) && object.attributeExists("sAMAccountName", true);
}

struct NameSettings {
    bool upnIndex;
    bool usePreferred;
    std::shared_ptr<const ValueList> domains;
};

NameSettings nameSettings()
{
    return {Props().getBool(UPN_INDEX_KEY, false), Props().getBool(USE_PREFERRED_DOMAINS_KEY, false),
            Props().getValueList(PREFERRED_DOMAINS_KEY, "")};
}

bool hasDomains(const NameSettings& settings) { return settings.domains && !settings.domains->empty(); }

ObjectHelper& userHelperInstance() { return UserObjectHelper::instance(); }

const char* const* userAttrList() { return UserObjectHelper::attrList(); }

void populateHierarchy() { ZoneHierarchy::instance().populateCache(); }

// The base helper's forwarding, the cache's query and its enumerations
// reach the user helper through these once its unit is linked.
const struct UserHelperAccessInstaller {
    UserHelperAccessInstaller()
    {
        setUserHelperAccess(&userHelperInstance);
        setUserEnumerationHooks({&setShell, &userAttrList, &populateHierarchy});
        setUserADNameLookup(&findUserByADName);
    }
} userHelperAccessInstaller;

}  // namespace

UserObjectHelper::UserObjectHelper() : ObjectHelper("Person") { m_lookupCategory = "Person"; }

GuidIndex& UserObjectHelper::idIndex() { return *userIndexes().uid; }

GuidIndex& UserObjectHelper::nameIndex() { return *userIndexes().uname; }

UserObjectHelper::~UserObjectHelper() = default;

UserObjectHelper& UserObjectHelper::instance() { return helperSingleton<UserObjectHelper>(); }

int UserObjectHelper::getExpirationTime() { return expireAgeWithSuffix(".user"); }

int UserObjectHelper::getRefreshTime() { return refreshAgeWithSuffix(".user"); }

void UserObjectHelper::index(ADObject& object)
{
    checkNullObject(object);
    const Guid guid = indexGuid(object);
    const LoggerPtr logger = userLogger();
    if (object.attributeExists("_Uid", true)) {
        const std::string uid = entryValue(object, "_Uid");
        VEXO_LOG(logger, Logger::TRACE, "UserIndexing: UID=%s", uid.c_str());
        idIndex().put(unixIdKey(uid), guid);
    }
    if (object.attributeExists("_UnixName", true)) {
        const std::string name = entryValue(object, "_UnixName");
        VEXO_LOG(logger, Logger::TRACE, "UserIndexing: User Name=%s", name.c_str());
        nameIndex().put(name, guid);
    }
    if (hasSamKey(object)) {
        const std::string key = accountKey(SAM_PREFIX, object);
        VEXO_LOG(logger, Logger::TRACE, "UserIndexing: AD Name=%s", key.c_str());
        nameIndex().put(key, guid);
    }
    if (Props().getBool(UPN_INDEX_KEY, false) && object.attributeExists("userPrincipalName", true)) {
        const std::string key = toUpper(UPN_PREFIX + entryValue(object, "userPrincipalName"));
        VEXO_LOG(logger, Logger::TRACE, "UserIndexing: UPN Name=%s", key.c_str());
        nameIndex().put(key, object.getGuid());
    }
    if (object.attributeExists("_vexoldapFilter", false)) {
        VEXO_LOG(logger, Logger::TRACE, "UserIndexing: LDAP filter: %s", entryValue(object, "_vexoldapFilter").c_str());
        MarkerObjectHelper::instance().index(object);
    }
}

void UserObjectHelper::clearIndexes(ADObject& object)
{
    checkNullObject(object);
    VEXO_LOG(userLogger(), Logger::TRACE, "clearIndexes %s", entryValue(object, "_dn").c_str());
    const std::string uid = entryValue(object, "_Uid");
    if (!uid.empty())
        idIndex().erase(unixIdKey(uid));
    const std::string name = entryValue(object, "_UnixName");
    if (!name.empty())
        nameIndex().erase(name);
    if (hasSamKey(object))
        nameIndex().erase(accountKey(SAM_PREFIX, object));
    // Whatever the setting says now: the key may have been written before.
    if (object.attributeExists("userPrincipalName", true))
        nameIndex().erase(toUpper(UPN_PREFIX + entryValue(object, "userPrincipalName")));
    if (object.attributeExists("_vexoldapFilter", false))
        MarkerObjectHelper::instance().clearIndexes(object);
}

void UserObjectHelper::clearAllIndexes()
{
    Lock lock(cacheIndexLock());
    idIndex().clear();
    nameIndex().clear();
    setIndexState(INDEX_MODIFIED);
}

void UserObjectHelper::printIndexSizes()
{
    std::printf("UserObjectHelper nameIndex:%d idIndex:%d\n", nameIndex().size(), idIndex().size());
    std::fflush(stdout);
}

IDLookUp* UserObjectHelper::getIDLookUp() { return &UserObjectHelper::instance(); }

bool UserObjectHelper::isUnixNameKey(const std::string& key)
{
    return key.rfind(SAM_PREFIX, 0) != 0 && key.rfind(UPN_PREFIX, 0) != 0;
}

Guid UserObjectHelper::indexOf(const std::string& name)
{
    const NameSettings settings = nameSettings();
    const bool plain = name.find('@') == std::string::npos;
    if (settings.usePreferred && hasDomains(settings) && plain) {
        for (const std::string& domain : *settings.domains) {
            const std::string qualified = name + "@" + domain;
            const Guid guid = nameIndex().get(toUpper(SAM_PREFIX + qualified));
            if (!guid.isNull()) {
                VEXO_LOG(userLogger(), Logger::DEBUG,
                         "Found GUID <%s> in the cache, for the preferred login domain user %s",
                         guidToHex(guid.bytes()).c_str(), qualified.c_str());
                return guid;
            }
        }
    }
    if (settings.upnIndex && hasDomains(settings) && plain) {
        for (const std::string& domain : *settings.domains) {
            const Guid guid = nameIndex().get(toUpper(UPN_PREFIX + name + "@" + domain));
            if (!guid.isNull())
                return guid;
        }
        return Guid();
    }
    Guid guid = nameIndex().get(name);
    if (guid.isNull() && !plain)
        guid = nameIndex().get(toUpper(SAM_PREFIX + name));
    return guid;
}

Guid UserObjectHelper::indexOf(const std::string& attr, const std::string& value, const std::string& domain)
{
    const NameSettings settings = nameSettings();
    if (settings.upnIndex && attr == "userPrincipalName")
        return nameIndex().get(toUpper(UPN_PREFIX + value));
    if (attr == "sAMAccountName") {
        const bool plain = value.find('@') == std::string::npos;
        if (settings.usePreferred && hasDomains(settings) && plain) {
            for (const std::string& preferred : *settings.domains) {
                const std::string qualified = value + "@" + preferred;
                const Guid guid = nameIndex().get(toUpper(SAM_PREFIX + qualified));
                if (!guid.isNull()) {
                    VEXO_LOG(userLogger(), Logger::DEBUG,
                             "(attr = samAccountName) Found GUID <%s> in the cache, for the preferred login domain "
                             "user %s",
                             guidToHex(guid.bytes()).c_str(), qualified.c_str());
                    return guid;
                }
            }
        }
        std::string key = toUpper(value);
        if (plain)
            key += "@" + toUpper(domain);
        return nameIndex().get(SAM_PREFIX + key);
    }
    if (attr == "_UnixName")
        return nameIndex().get(value);
    return Guid();
}

namespace {

// The members answer the null handle for "not found" (an empty object too).
ADObject orNull(ADObject object) { return hasObject(object) ? object : ADObject(static_cast<ADObjectImpl*>(nullptr)); }

}  // namespace

ADObject UserObjectHelper::findUserByName(const std::string& name, int cacheOps)
{
    CacheOps ops = static_cast<CacheOps>(cacheOps);
    return orNull(vexo::findUserByName(name, ops, true, false));
}

ADObject UserObjectHelper::findUserByUID(uid_t uid, int cacheOps)
{
    CacheOps ops = static_cast<CacheOps>(cacheOps);
    return orNull(vexo::findUserByUID(static_cast<uint32_t>(uid), ops));
}

}  // namespace vexo
