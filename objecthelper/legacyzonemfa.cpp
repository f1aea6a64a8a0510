#include "objecthelper/legacyzonemfa.h"

#include <strings.h>

#include <algorithm>
#include <memory>

#include "adnames/adnames.h"
#include "adobject/entry_value.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/usergroupsoh.h"
#include "objecthelper/zonehier.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "runtime/timequeue.h"
#include "wire/dn.h"
#include "wire/guid.h"
#include "wire/sid.h"

namespace vexo {

namespace {

LoggerPtr mfaLogger() { return getLogger("base.legacyzone.mfa"); }

constexpr const char* kRequiredUsersKey = "agentrix.legacyzone.mfa.required.users";
constexpr const char* kRequiredGroupsKey = "agentrix.legacyzone.mfa.required.groups";
constexpr const char* kRescueUsersKey = "agentrix.legacyzone.mfa.rescue.users";
constexpr const char* kIntervalKey = "agentrix.legacyzone.mfa.background.fetch.interval";
constexpr CacheOps kGroupOps = 7;
constexpr long kDisabledInterval = 1800;

bool sameText(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

void refuseInHierarchy()
{
    if (ZoneHierarchy::instance().hierarchical)
        throw SystemException(__FILE__, __LINE__, "Next gen zone should not call into this function.", 0);
}

std::vector<std::string> configuredList(const char* key)
{
    const std::shared_ptr<const ValueList> list = Props().getValueList(key, "");
    return list ? std::vector<std::string>(list->begin(), list->end()) : std::vector<std::string>();
}

bool holdsEveryone(const std::vector<std::string>& list)
{
    return std::find(list.begin(), list.end(), "*") != list.end();
}

// The object a reference form names: "<SID=...>", "<GUID=...>", a bare
// 32-digit GUID, else a DN.
bool referenceMatches(ADObject& object, const std::string& name, const std::string& dn)
{
    if (name.rfind("<SID=", 0) == 0) {
        const std::size_t end = name.find('>');
        const SID wanted(name.substr(5, end == std::string::npos ? std::string::npos : end - 5));
        return !wanted.isNull() && wanted == object.getSID();
    }
    if (name.rfind("<GUID=", 0) == 0 || name.size() == 32) {
        try {
            const GuidBytes wanted = name.size() == 32 ? guidFromString(name) : guidFromExtendedDN(name);
            return wanted == object.getGuid().bytes();
        } catch (const VEXOException&) {
            return false;
        }
    }
    return toUpper(dn) == toUpper(name);
}

bool formMatches(const ADNameForm& form, ADObject& object, const std::string& dn, const std::string& domain,
                 bool samInJoinedDomainOnly)
{
    const LoggerPtr logger = mfaLogger();
    const std::string account = entryValue(object, "sAMAccountName");
    switch (form.type) {
        case ADNAME_NTLM:
        case ADNAME_SAMDOM:
            return sameText(form.domain, domain) && sameText(form.name, account);
        case ADNAME_UPN: {
            const std::string name = toUpper(form.name);
            const std::string upn = toUpper(entryValue(object, "userPrincipalName"));
            VEXO_LOG(logger, Logger::DEBUG, "isObjectInList (UPN): name=%s, objUPN=%s", name.c_str(), upn.c_str());
            return name == upn;
        }
        case ADNAME_CANONICAL: {
            const std::string canonical = unescapeCanonicalName(canonicalFromDN(dn));
            VEXO_LOG(logger, Logger::DEBUG, "isObjectInList (CANONICAL): name=%s, canonicalFromDN=%s",
                     form.name.c_str(), canonical.c_str());
            return toUpper(form.name) == toUpper(canonical);
        }
        case ADNAME_FQDN:
        case ADNAME_GUID:
        case ADNAME_SID:
            return referenceMatches(object, form.name, dn);
        case ADNAME_SAM:
            VEXO_LOG(logger, Logger::DEBUG, "isObjectInList(SAM): domain=%s, name=%s, objname=%s", domain.c_str(),
                     form.name.c_str(), account.c_str());
            // The joined domain is the one the parser gives a plain name.
            if (samInJoinedDomainOnly && !sameText(form.domain, domain))
                return false;
            return sameText(form.name, account);
        default:
            return false;
    }
}

bool objectInList(ADObject& object, const std::vector<std::string>& list, bool samInJoinedDomainOnly)
{
    const LoggerPtr logger = mfaLogger();
    HelperAgent* helper = helperAgent();
    NameAgent* agent = helper != nullptr ? helper->nameAgent() : nullptr;
    const std::string dn = object["_dn"];
    const std::string domain = dnToDomain(dn);
    bool found = false;
    for (const std::string& entry : list) {
        ADNames names(agent, entry);
        std::string blocked;
        if (names.getErrorText(blocked)) {
            VEXO_LOG(logger, Logger::DEBUG, "Name '%s' is from NTLM domain being blocked, skipping.\n",
                     entry.c_str());
            continue;
        }
        for (const ADNameFormPtr& form : names.forms) {
            if (form && formMatches(*form, object, dn, domain, samInJoinedDomainOnly)) {
                found = true;
                break;
            }
        }
        if (found)
            break;
    }
    VEXO_LOG(logger, Logger::DEBUG, "isObjectInList: %s returns %s", dn.c_str(), found ? "true" : "false");
    return found;
}

// A group of the MFA list: by account name, or by name when the entry
// carries a domain ("@") or is canonical ("/").
ADObject lookUpGroup(const std::string& entry)
{
    const CacheOps ops = kGroupOps;
    if (entry.find_first_of("/@") == std::string::npos)
        return GroupObjectHelper::findGroupBySamAccountName(entry, ops);
    return GroupObjectHelper::findGroupByName(entry, ops);
}

bool groupMissing(const ADObject& group)
{
    if (isEmptyObject(group))
        return true;
    ADObject copy = group;
    return copy.attributeExists("_negativeResponse", false);
}

}  // namespace

bool IsObjectInList(ADObject& object, const std::vector<std::string>& list)
{
    return objectInList(object, list, false);
}

bool IsMfaRequiredUser(ADObject& user, CacheOps& cacheOps)
{
    refuseInHierarchy();
    const LoggerPtr logger = mfaLogger();
    const std::string name = entryValue(user, "_UnixName");
    const std::vector<std::string> users = configuredList(kRequiredUsersKey);
    const std::vector<std::string> groups = configuredList(kRequiredGroupsKey);
    VEXO_LOG(logger, Logger::TRACE, "Check if user %s is in MFA required users/groups list", name.c_str());
    if (!users.empty() && (holdsEveryone(users) || IsObjectInList(user, users))) {
        VEXO_LOG(logger, Logger::DEBUG, "User %s is in MFA required user list", name.c_str());
        return true;
    }
    if (groups.empty())
        return false;
    fetchGroups(user, cacheOps);
    if (!user.attributeExists("_groupSidList", true)) {
        VEXO_LOG(logger, Logger::DEBUG, "User %s has no group.", name.c_str());
        return false;
    }
    std::vector<std::string> sids;
    for (const std::string& entry : groups) {
        ADObject group = lookUpGroup(entry);
        if (groupMissing(group)) {
            VEXO_LOG(logger, Logger::DEBUG, "group '%s' not found, user %s requires MFA", entry.c_str(),
                     name.c_str());
            return true;
        }
        if (group.attributeExists("_SID", true))
            sids.push_back(entryValue(group, "_SID"));
    }
    const ADValues memberships = user["_groupSidList"].m_values;
    for (const std::string& sid : sids) {
        for (const std::string& membership : memberships) {
            if (sid == membership) {
                VEXO_LOG(logger, Logger::DEBUG, "User %s belong to MFA group sid %s", name.c_str(), sid.c_str());
                return true;
            }
        }
    }
    return false;
}

bool IsMfaRescueUser(ADObject& user)
{
    refuseInHierarchy();
    const LoggerPtr logger = mfaLogger();
    const std::string name = entryValue(user, "_UnixName");
    const std::vector<std::string> rescue = configuredList(kRescueUsersKey);
    VEXO_LOG(logger, Logger::TRACE, "Check if user %s is in MFA rescue users list", name.c_str());
    if (rescue.empty())
        return false;
    const bool listed = holdsEveryone(rescue) || objectInList(user, rescue, true);
    if (listed)
        VEXO_LOG(logger, Logger::DEBUG, "User %s is in MFA rescue user list", name.c_str());
    return listed;
}

void FetchMfaRequiredGroups()
{
    const LoggerPtr logger = mfaLogger();
    VEXO_LOG(logger, Logger::DEBUG, "%s", "Fetching MFA required groups for auto zone and classic zone");
    for (const std::string& entry : configuredList(kRequiredGroupsKey)) {
        try {
            if (groupMissing(lookUpGroup(entry)))
                VEXO_LOG(logger, Logger::DEBUG, "group '%s' not found", entry.c_str());
            else
                VEXO_LOG(logger, Logger::DEBUG, "MFA required group '%s' refreshed", entry.c_str());
        } catch (const VEXOException& error) {
            VEXO_LOG(logger, Logger::DEBUG, "Cannot find group '%s': %s", entry.c_str(), error.what());
        }
    }
}

void RefreshMfaGroups()
{
    const LoggerPtr logger = mfaLogger();
    if (ZoneHierarchy::instance().hierarchical) {
        VEXO_LOG(logger, Logger::DEBUG, "%s", "No need to fetch MFA groups for next gen zone.");
        return;
    }
    long interval = Props().getTime(kIntervalKey, 'm', 30);
    if (interval > 0) {
        FetchMfaRequiredGroups();
    } else {
        VEXO_LOG(logger, Logger::DEBUG, "%s", "Background fetching MFA groups is disabled.");
        interval = kDisabledInterval;
    }
    try {
        TimeQueue* queue = getTimeQueue("bg-SECOND", false, 0);
        if (queue == nullptr)
            return;
        queue->post(std::make_shared<MfaUpdate>(std::time(nullptr) + interval));
        VEXO_LOG(logger, Logger::DEBUG, "Next MFA required groups update in %d seconds.", static_cast<int>(interval));
    } catch (const std::exception& error) {
        VEXO_LOG(logger, Logger::DEBUG, "Cannot schedule next MFA required groups update: %s", error.what());
    }
}

void MfaUpdate::run() { RefreshMfaGroups(); }

}  // namespace vexo
