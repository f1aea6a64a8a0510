// SFU zones: what an enumeration of users and groups searches (the entries
// carrying the zone's NIS domain below the domain's search base) and the
// object it hands out. Computers and NIS maps are listed as in a standard
// zone.
#include "schema/sfuschema.h"

#include "cache/adcachebind.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/objecthelper.h"
#include "objecthelper/schema_hooks.h"
#include "runtime/error_util.h"
#include "schema/user_types.h"

namespace vexo {

namespace {

using schema::isUserType;

bool isNisMapType(DSObjectType type) { return type >= DS_NETGROUP && type <= DS_AUTOMOUNT_MAP; }

constexpr CacheOps OP_CHECK_STALE = 0x1;
constexpr CacheOps EXPIRY_OPS = 7;

}  // namespace

std::string SFUSchema::getEnumerationBase(DSObjectType type, int index)
{
    if (type == DS_COMPUTER)
        return KIVSchema::getEnumerationBase(type, 0);
    if (isNisMapType(type))
        return KIVSchema::getEnumerationBase(type, index);
    ADCacheBinding* binding = getEnumerationBind(index);
    return getSearchBase(*binding);
}

const char* const* SFUSchema::getEnumerationAttrs(DSObjectType type)
{
    // The helpers' lists, when the program links the helpers.
    if (isUserType(type)) {
        const auto list = schemaHelperHooks().userAttrList.load();
        return list != nullptr ? list() : nullptr;
    }
    if (type == DS_GROUP) {
        const auto list = schemaHelperHooks().groupAttrList.load();
        return list != nullptr ? list() : nullptr;
    }
    return KIVSchema::getEnumerationAttrs(type);
}

std::string SFUSchema::getEnumerationFilter(DSObjectType type)
{
    if (!isUserType(type) && type != DS_GROUP)
        return KIVSchema::getEnumerationFilter(type);
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return std::string("(&(objectCategory=") + (type == DS_GROUP ? "group" : "user") + ")" + nisDomainTerm(nullptr) +
           ")";
}

// Groups are always read again: their member lists are not part of what
// the enumeration's search returns.
ADObject SFUSchema::getEnumerationObject(ADObject& object, const std::string& category, const CacheOps& cacheOps)
{
    if (isNisMapCategory(category))
        return KIVSchema::getEnumerationObject(object, category, cacheOps);
    if (!object)
        throw SystemException(__FILE__, __LINE__, "Null adobject", 0);
    const auto expired = schemaHelperHooks().expired.load();
    if (category != "Group" && (cacheOps & OP_CHECK_STALE) != 0 && expired != nullptr &&
        !expired(object, EXPIRY_OPS))
        return object;
    HelperAgent* agent = helperAgent();
    if (agent == nullptr)
        return object;
    return agent->find(object.getGuid(), attrListForCategory(category), cacheOps);
}

}  // namespace vexo
