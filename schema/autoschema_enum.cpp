// Listing an auto zone: the two-way trusted domains one after the other
// (or the cache's id indexes), a cap on what one listing hands out, and
// cache population, which under allow lists resolves the listed names into
// the scope markers instead of loading every object.
#include <cstdlib>
#include <set>

#include "adobject/entry_value.h"
#include "cache/session_data.h"
#include "krb5/aduser.h"
#include "objecthelper/autozone_helpers.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/objecthelper.h"
#include "objecthelper/user_object_helper.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "schema/autoschema.h"
#include "schema/autoschema_internal.h"
#include "schema/autoschema_markers.h"
#include "schema/user_types.h"
#include "wire/dn.h"

namespace vexo {

namespace {

constexpr CacheOps POPULATE_OPS = 7;
constexpr int TWO_WAY_TRUST = 3;
const char* const USER_FILTER = "(&(objectClass=user)(objectCategory=person))";
const char* const GROUP_FILTER = "(objectCategory=group)";
const char* const NOTHING_FILTER = "(objectCategory=noGroupsInWorkstationMode)";

using autozone::configured;
using autozone::groupMembership;
using schema::isUserType;

// The helper whose id index is walked for a type in cache-iteration mode,
// with its key attribute; BaseException 1004 for a type without one.
HelperKind idLookUpFor(int type, const char*& keyAttribute, const char* operation)
{
    if (isUserType(type)) {
        keyAttribute = "_Uid";
        return HelperKind::User;
    }
    if (type == DS_GROUP) {
        keyAttribute = "_Gid";
        return HelperKind::Group;
    }
    throw BaseException(__FILE__, __LINE__,
                        stringPrintf("Illegal DSObjectType value in  AutoSchema::%s: %d", operation, type), 1004);
}

}  // namespace

int AutoSchema::limitSearchCount(int)
{
    const std::string value = Props().getValue("auto.schema.search.return.max");
    if (value.empty())
        return 1000;
    return static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
}

const char* const* AutoSchema::getEnumerationAttrs(DSObjectType type)
{
    return isUserType(type) ? UserObjectHelper::attrList() : GroupObjectHelper::attrList();
}

std::string AutoSchema::getEnumerationFilter(DSObjectType type)
{
    if (isUserType(type))
        return USER_FILTER;
    if (type == DS_GROUP && groupMembership())
        return GROUP_FILTER;
    return NOTHING_FILTER;
}

std::string AutoSchema::getEnumerationBase(DSObjectType type, int index)
{
    const LoggerPtr logger = autozone::logger();
    if (autozone::isNisMapType(type)) {
        VEXO_LOG(logger, Logger::DEBUG, "Skip enumeration of category '%s' on auto schema.", categoryName(type));
        return std::string();
    }
    VEXO_LOG(logger, Logger::DEBUG, "getEnumerationBase for index %d", index);
    HelperAgent* agent = helperAgent();
    if (agent == nullptr)
        return std::string();
    // The index counts two-way domains only, so each is listed once.
    int twoWay = 0;
    ADObjectList domains = agent->getDomainInfoList();
    for (ADObject entry : *domains) {
        const std::string name = entryValue(entry, "cn");
        const std::string direction = entryValue(entry, "trustDirection");
        if ((direction.empty() ? 0 : std::atoi(direction.c_str())) != TWO_WAY_TRUST) {
            VEXO_LOG(logger, Logger::DEBUG, "getEnumerationwBase skipping domain %s", name.c_str());
            continue;
        }
        if (twoWay == index) {
            VEXO_LOG(logger, Logger::DEBUG, "getEnumerationwBase for domain %s", name.c_str());
            return domainToDN(name);
        }
        ++twoWay;
    }
    if (index == 0 && twoWay == 0)
        return domainToDN(agent->agentDomain());
    return std::string();
}

ADCacheBinding* AutoSchema::getEnumerationBind(int index)
{
    VEXO_LOG(autozone::logger(), Logger::DEBUG, "getEnumerationBind for index %d", index);
    const std::string base = getEnumerationBase(DS_ANY, index);
    HelperAgent* agent = helperAgent();
    if (agent != nullptr && !base.empty())
        return agent->getBinding(dnToDomain(base));
    throw DomainNotFoundException(__FILE__, __LINE__, "No more domains", 0);
}

ADObject AutoSchema::getEnumerationObject(ADObject& object, const std::string& category, const CacheOps& cacheOps)
{
    const std::string own = object.getCategory();
    if (isNisMapCategory(own)) {
        VEXO_LOG(autozone::logger(), Logger::DEBUG, "Skip enumeration of category '%s' on auto schema.", own.c_str());
        return autozone::none();
    }
    if (own == "Group" &&
        (!groupMembership() || object.getSID().isWellKnown() || entryValue(object, "displayName") == "zone_nis_servers"))
        return autozone::none();
    if (own == "Person" && object.attributeExists("userAccountControl", true) && accountDisabled(object))
        return autozone::none();
    if (!object.attributeExists("_UnixName", true))
        return autozone::none();
    HelperAgent* agent = helperAgent();
    if (agent != nullptr &&
        ((cacheOps & CACHE_OPS_READ) == 0 ||
         (autozone::helpers() != nullptr && autozone::helpers()->expired(object, CACHE_OPS_DEFAULT))))
        return agent->find(object.getGuid(), attrListForCategory(category), cacheOps);
    return object;
}

ADObject AutoSchema::nextItem(SessionData& session, DSObjectType type)
{
    const LoggerPtr logger = autozone::logger();
    if (!Props().getBool("auto.schema.iterate.cache", false)) {
        const int cap = limitSearchCount(0);
        SessionCursor& cursor = session.cursor(type);
        if (cap > 0 && cursor.returned >= cap) {
            cursor.ended = true;
            cursor.domainIndex = 0;
            return autozone::none();
        }
        return KIVSchema::nextItem(session, type);
    }
    VEXO_LOG(logger, Logger::DEBUG, "nextItem - session:%p ot:%d", static_cast<void*>(&session),
             static_cast<int>(type));
    const char* keyAttribute = nullptr;
    const HelperKind kind = idLookUpFor(type, keyAttribute, "nextItem");
    AutoZoneHelpers* helpers = autozone::helpers();
    SessionCursor& cursor = session.cursor(type);
    VEXO_LOG(logger, Logger::DEBUG, "nextItem - session:%p attr: %s first:%d, index:%s", static_cast<void*>(&session),
             keyAttribute, cursor.first ? 1 : 0, cursor.currentKey.c_str());
    if (!cursor.started)
        session.startList(type, 1, POPULATE_OPS);
    for (;;) {
        std::string key;
        ADObject item = helpers == nullptr ? autozone::none()
                        : cursor.first     ? helpers->firstById(kind, key)
                                           : helpers->nextById(kind, cursor.currentKey, key);
        if (isEmptyObject(item)) {
            cursor.ended = true;
            return autozone::none();
        }
        const bool negative = item.attributeExists("_negativeResponse", false);
        if (!negative)
            VEXO_LOG(logger, Logger::DEBUG, "nextItem - session:%p, item:%s", static_cast<void*>(&session),
                     entryValue(item, "_dn").c_str());
        cursor.first = false;
        cursor.currentKey = key;
        if (!negative)
            return item;
    }
}

ADObject AutoSchema::currentItem(SessionData& session, DSObjectType type)
{
    if (!Props().getBool("auto.schema.iterate.cache", false))
        return KIVSchema::currentItem(session, type);
    const LoggerPtr logger = autozone::logger();
    VEXO_LOG(logger, Logger::DEBUG, "currentItem - session:%p ot:%d", static_cast<void*>(&session),
             static_cast<int>(type));
    SessionCursor& cursor = session.cursor(type);
    if (!cursor.started || cursor.ended)
        return autozone::none();
    const char* keyAttribute = nullptr;
    const HelperKind kind = idLookUpFor(type, keyAttribute, "currentItem");
    VEXO_LOG(logger, Logger::DEBUG, "currentItem - session:%p attr: %s, index:%s", static_cast<void*>(&session),
             keyAttribute, cursor.currentKey.c_str());
    const uint32_t id = static_cast<uint32_t>(stringToULong(cursor.currentKey.c_str()));
    AutoZoneHelpers* helpers = autozone::helpers();
    return helpers != nullptr ? autozone::cachedObject(helpers->indexOfId(kind, id)) : autozone::none();
}

void AutoSchema::populateCache(DSObjectType type, const std::string& term)
{
    if (type == DS_USER) {
        const auto users = Props().getValueList("auto.schema.allow.users", "");
        const auto groups = Props().getValueList("auto.schema.allow.groups", "");
        if (configured(users) || configured(groups)) {
            populateUsers(users, groups);
            return;
        }
    } else if (type == DS_GROUP) {
        const auto groups = Props().getValueList("auto.schema.groups", "");
        if (configured(groups)) {
            populateGroups(groups);
            return;
        }
    }
    KIVSchema::populateCache(type, term);
}

void AutoSchema::populateUsers(const std::shared_ptr<const ValueList>& users,
                               const std::shared_ptr<const ValueList>& groups)
{
    const LoggerPtr logger = autozone::logger();
    const int cap = limitSearchCount(0);
    const bool unlimited = cap == 0;
    ADObject userMarker = getScopeMarker(USER_SCOPE, true);
    autozone::clearSids(userMarker);
    std::set<std::string> found;
    const auto underCap = [&] { return unlimited || static_cast<long>(found.size()) < cap; };
    if (cap >= 0 && users) {
        for (const std::string& name : *users) {
            {
                autozone::AllowScope allow;
                ADObject user = findUserGroupObject(name, "Person", true, POPULATE_OPS);
                if (!isEmptyObject(user))
                    found.insert(user.getSID().toString());
                else
                    VEXO_LOG(logger, Logger::INFO, "Unable to find user with name '%s'.", name.c_str());
            }
            if (!underCap())
                break;
        }
    }
    ADObject groupMarker = getScopeMarker(USER_GROUP_SCOPE, true);
    if (cap >= 0 && underCap() && groups) {
        for (const std::string& name : *groups) {
            ADObject group = findUserGroupObject(name, "Group", false, POPULATE_OPS);
            if (isEmptyObject(group)) {
                VEXO_LOG(logger, Logger::INFO, "Unable to find group with name '%s'.", name.c_str());
            } else if (!group.attributeExists("groupType", true) || group["groupType"].toInt() >= 0) {
                VEXO_LOG(logger, Logger::INFO, "Group '%s' was skipped because this is a distribution group",
                         entryValue(group, "_dn").c_str());
            } else {
                autozone::addSids(groupMarker, {group.getSID().toString()});
                const int limit = cap > 0 ? cap - static_cast<int>(found.size()) : 0;
                getUsersInGroup(group, POPULATE_OPS, found, true, limit);
            }
            if (!underCap())
                break;
        }
    }
    autozone::addSids(groupMarker, {});
    autozone::addSids(userMarker, std::vector<std::string>(found.begin(), found.end()));
    if (unlimited)
        userMarker["_searchSidListPopulated"] = true;
    autozone::storeObject(userMarker);
    autozone::storeObject(groupMarker);
}

void AutoSchema::populateGroups(const std::shared_ptr<const ValueList>& groups)
{
    const LoggerPtr logger = autozone::logger();
    ADObject marker = getScopeMarker(GROUP_SCOPE, true);
    autozone::clearSids(marker);
    autozone::AllowScope allow;
    const int cap = limitSearchCount(0);
    if (cap >= 0 && groups) {
        std::set<std::string> found;
        for (const std::string& name : *groups) {
            ADObject group = findUserGroupObject(name, "Group", true, POPULATE_OPS);
            if (!isEmptyObject(group))
                found.insert(group.getSID().toString());
            else
                VEXO_LOG(logger, Logger::INFO, "Unable to find group with name '%s'.", name.c_str());
            if (cap != 0 && static_cast<int>(found.size()) >= cap)
                break;
        }
        autozone::addSids(marker, std::vector<std::string>(found.begin(), found.end()));
    }
    if (cap == 0)
        marker["_searchSidListPopulated"] = true;
    VEXO_LOG(logger, Logger::DEBUG, "Updated autozone scope marker group object");
    autozone::storeObject(marker);
}

}  // namespace vexo
