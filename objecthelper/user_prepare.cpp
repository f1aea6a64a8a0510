// A user fetched from the directory, shaped before the cache keeps it.
// Channel "base.objecthelper.user".
#include <memory>
#include <string>

#include "adobject/entry_value.h"
#include "adnames/ntlm_separators.h"
#include "discovery/netstate.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/helper_loggers.h"
#include "objecthelper/user_attr_keys.h"
#include "objecthelper/user_object_helper.h"
#include "objecthelper/user_password.h"
#include "objecthelper/user_shell.h"
#include "objecthelper/usergroupsoh.h"
#include "objecthelper/zonehier.h"
#include "runtime/feature.h"
#include "runtime/log.h"
#include "runtime/properties.h"

namespace vexo {

namespace {

using objecthelper_detail::DEFAULT_GECOS;
using objecthelper_detail::GECOS_KEY;
using objecthelper_detail::HASH_PREFIX;

// Kept from the cached copy when the fresh one came from the directory.
const char* const DIRECTORY_COPY_PREPARE[] = {"_hashTimestamp",  "pwdLastSet",      "_userServiceTicket",
                                              "_ticketUsn",      "_userSalt",       "_PwSync",
                                              "_UserRealShell",  "_userPrincipalName", "_preferAdLogin",
                                              "_SysRights",      "_SysRightsFromUserGroups", "_ZoneVisible"};
const char* const DIRECTORY_COPY_PRESERVE[] = {"_hashTimestamp", "pwdLastSet", "_userServiceTicket", "_ticketUsn",
                                               "_userSalt"};
const char* const FAKE_OBJECT_TIMES[] = {"_maxPwdAge", "_maxPwdAgeDisplay", "_minPwdAge"};
const char* const MEMBERSHIP[] = {"_groupSidList",      "_MembershipAcquired", "_primaryGroup",
                                  "_requiredGroups",    "_requiredGIDs",       "_unixGroups",
                                  "_unixGIDs",          "_UnixMembershipAcquired", "_updateMembershipNeeded"};
const char* const SANITY_NAMES[] = {"_UnixName", "_HomeDirectory", "_GECOS"};
const char* const HASH_SOURCES[] = {"_AltPasswordHash", "unixUserPassword", "msSFU30Password"};

using objecthelper_detail::userLogger;

template <std::size_t N>
void preserveAll(ADObject& fresh, ADObject& cached, const char* const (&names)[N])
{
    for (const char* name : names)
        preserveAttr(fresh, cached, name);
}

void settleGecos(ADObject& user)
{
    if (!entryValue(user, "_GECOS").empty())
        return;
    const std::string configured = Props().get(GECOS_KEY, DEFAULT_GECOS);
    for (const std::string& name : {configured, std::string("displayName"), std::string("cn")}) {
        if (user.attributeExists(name, true)) {
            user["_GECOS"] = entryValue(user, name.c_str());
            return;
        }
    }
    user["_GECOS"] = entryValue(user, "sAMAccountName");
}

// "_PwSync": the attribute that carries the user's synchronised hash.
void settlePasswordSyncSource(ADObject& user)
{
    // The joined zone's object (level 1); a host in no zone has none.
    ZoneHierarchy& zones = ZoneHierarchy::instance();
    std::shared_ptr<ExtSchema> schema;
    {
        Lock lock(zones.hierarchyMutex);
        if (zones.levels.size() > 1)
            schema = zones.levels[1].schema;
    }
    ADObject zone(static_cast<ADObjectImpl*>(nullptr));
    if (schema)
        zone = schema->getMyZoneObject();
    if (zone && zone.attributeExists("_ZonePwSync", true)) {
        user["_PwSync"] = zone["_ZonePwSync"].m_values;
        return;
    }
    if (user.attributeExists("altSecurityIdentities", true)) {
        for (const std::string& value : user["altSecurityIdentities"].m_values) {
            if (value.rfind(HASH_PREFIX, 0) == 0)
                user["_PwSync"] = "altSecurityIdentities";
        }
    }
    if (user.attributeExists("_PwSync", true))
        return;
    for (const char* source : HASH_SOURCES) {
        if (user.attributeExists(source, true)) {
            user["_PwSync"] = source;
            return;
        }
    }
}

}  // namespace

bool preserveAttr(ADObject& fresh, ADObject& cached, const std::string& name)
{
    if (fresh.attributeExists(name, true))
        return true;
    if (!cached || !cached.attributeExists(name, true))
        return false;
    fresh[name] = cached[name].m_values;
    return true;
}

void attributeSanityCheck(ADObject& object)
{
    const LoggerPtr logger = userLogger();
    for (const char* name : SANITY_NAMES) {
        const std::string value = entryValue(object, name);
        std::string copy = value;
        for (char& c : copy) {
            if (c == ':')
                c = '_';
        }
        if (copy == value)
            continue;
        VEXO_LOG(logger, std::string(name) == "_GECOS" ? Logger::DEBUG : Logger::INFO,
                 "Replacing colons with underscores in %s:%s", name, value.c_str());
        object[name] = copy;
    }
}

void UserObjectHelper::prepare(ADObject& fresh, ADObject& cached, const CacheOps& cacheOpsIn)
{
    checkNullObject(fresh);
    if (fresh.attributeExists("_negativeResponse", false))
        return;
    CacheOps cacheOps = cacheOpsIn;
    const LoggerPtr logger = userLogger();
    // Log arguments are read with a default: the result must not depend on
    // the log level.
    VEXO_LOG(logger, Logger::DEBUG, "prepare %s, cacheOps %x, new usn %s, old usn %s",
             entryValue(fresh, "_dn").c_str(), static_cast<unsigned>(cacheOps),
             entryValue(fresh, "uSNChanged").c_str(), cached ? entryValue(cached, "uSNChanged").c_str() : "none");
    fresh.removeAttribute("_ShellEnabled");

    fresh["_ExtensionsFilter"] = 1;
    ZoneHierarchy::instance().extendObjectByDomain(fresh, cacheOps);
    fresh.removeAttribute("_ExtensionsFilter");

    if (!fresh.attributeExists("sAMAccountName", true)) {
        VEXO_LOG(logger, Logger::DEBUG, "user %s has no AD_USERNAME.", entryValue(fresh, "_dn").c_str());
        return;
    }
    settleGecos(fresh);
    attributeSanityCheck(fresh);
    if (!fresh.attributeExists("_userPrincipalName", true)) {
        HelperAgent* agent = helperAgent();
        if (agent != nullptr)
            fresh["_userPrincipalName"] = agent->getKerberosName(std::string(), fresh);
        genNtlmName(fresh);
        settlePasswordSyncSource(fresh);
    }
    if (cached) {
        if (fresh.getCache() == nullptr) {
            preserveAll(fresh, cached, DIRECTORY_COPY_PREPARE);
            fresh.setIndexed(cached.isIndexed());
            if (fresh.attributeExists("_FakeObject", true))
                preserveAll(fresh, cached, FAKE_OBJECT_TIMES);
        }
        preserveAttr(fresh, cached, "_passwordHash");
        preserveAttr(fresh, cached, "_passwordSalt");
        preserveGroupsAttr(fresh, cached, cacheOps);

        if (entryValue(cached, "_AltKey") != entryValue(fresh, "_AltKey")) {
            fresh.setIndexed(false);
        } else if ((cacheOps & CACHE_OPS_WRITE) != 0 && indexChanged(cached, fresh)) {
            VEXO_LOG(logger, Logger::TRACE, "re-writing indexes for %s", entryValue(fresh, "cn").c_str());
            clearIndexes(cached);
            fresh.setIndexed(false);
        } else if (fresh.isIndexed()) {
            VEXO_LOG(logger, Logger::TRACE, "using existing indexes for %s", entryValue(fresh, "cn").c_str());
        }
    }
    preparePasswordTimes(fresh);
    if (fresh.attributeExists("_UnixName", true)) {
        if (NetworkState::threadContext().inBulkFetch)
            fresh["_PartialUserInfo"] = true;
        else
            setShell(fresh, static_cast<bool>(cached), cacheOps);
    }
}

void UserObjectHelper::preserveCachedAttrs(ADObject& fresh, ADObject& cached, const CacheOps& cacheOps)
{
    if (!cached)
        return;
    checkNullObject(fresh);
    preserveAttr(fresh, cached, "_passwordHash");
    preserveAttr(fresh, cached, "_passwordSalt");
    if (fresh.getCache() == nullptr)
        preserveAll(fresh, cached, DIRECTORY_COPY_PRESERVE);
    preserveGroupsAttr(fresh, cached, cacheOps);
}

void UserObjectHelper::preserveGroupsAttr(ADObject& fresh, ADObject& cached, const CacheOps& cacheOps)
{
    preserveAll(fresh, cached, MEMBERSHIP);
    if (msPamPrivEscalationFeatureEnabled())
        preserveAttr(fresh, cached, "_MSPAMTGTExpireTime");
    if (!isMembershipUpdated(cached, cacheOps)) {
        fresh["_updateMembershipNeeded"] = true;
        VEXO_LOG(userLogger(), Logger::DEBUG,
                 "Cached obj for %s has expired, set flag to force update of user's group membership.",
                 entryValue(fresh, "cn").c_str());
    }
}

bool UserObjectHelper::indexChanged(ADObject& cached, ADObject& fresh)
{
    // The names are compared whatever the change numbers say: the SAM key
    // must follow a renamed account.
    bool changed = false;
    for (const char* name : {"_Uid", "_UnixName", "canonicalName", "sAMAccountName", "_vexoldapFilter"})
        changed = changed || entryValue(cached, name) != entryValue(fresh, name);
    VEXO_LOG(userLogger(), Logger::TRACE, "indexing for %s changed? %s", entryValue(fresh, "_dn").c_str(),
             changed ? "YES" : "NO");
    return changed;
}

void UserObjectHelper::genNtlmName(ADObject& object)
{
    if (!entryValue(object, "_NtlmName").empty())
        return;
    const LoggerPtr logger = userLogger();
    const std::string sam = entryValue(object, "sAMAccountName");
    const std::string upn = entryValue(object, "_userPrincipalName");
    if (sam.empty() || upn.empty()) {
        VEXO_LOG(logger, Logger::DEBUG, "Missing user attribute(s): SAM=%s UPN=%s", sam.c_str(), upn.c_str());
        return;
    }
    HelperAgent* agent = helperAgent();
    if (agent == nullptr) {
        VEXO_LOG(logger, Logger::DEBUG, "UPN has unknown domain=%s", upn.c_str());
        return;
    }
    std::string name;
    std::string domain;
    if (!agent->splitUpn(upn, name, domain, false)) {
        VEXO_LOG(logger, Logger::DEBUG, "UPN has unknown domain=%s", upn.c_str());
        return;
    }
    const std::string ntlm = agent->ntlmDomainOf(domain);
    if (ntlm.empty()) {
        VEXO_LOG(logger, Logger::DEBUG, "User's NTLM domain name unknown: UPN=%s Domain=%s", upn.c_str(),
                 domain.c_str());
        return;
    }
    object["_NtlmName"] = ntlm + getNtlmSeparator() + sam;
}

}  // namespace vexo
