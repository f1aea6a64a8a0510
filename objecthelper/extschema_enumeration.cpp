// The enumeration side of the zone schemas' interface: the cursor kept in
// the caller's session, the binding of each domain of a walk, the searches
// of one type in one domain, and the test for a filter that names only a
// category. The walk itself is in extschema_walk.cpp, the cache
// population in extschema_populate.cpp.
#include "binding/ldapbind.h"
#include "cache/adcachebind.h"
#include "cache/session_data.h"
#include "objecthelper/categories.h"
#include "objecthelper/extschema.h"
#include "objecthelper/extschema_walk_internal.h"
#include "objecthelper/helper_agent.h"
#include "runtime/error_util.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "wire/dn.h"

#include <cstdio>

namespace vexo {

namespace {

void checkType(DSObjectType type, const char* operation)
{
    if (type <= DS_AUTOMOUNT_MAP)
        return;
    char text[80];
    std::snprintf(text, sizeof text, "Illegal DSObjectType value in %s: %d", operation, static_cast<int>(type));
    throw BaseException(__FILE__, __LINE__, text, 1004);
}

// The names a redirect to another domain logs for the types 5 to 26.
const char* redirectName(DSObjectType type)
{
    static const char* const names[] = {"local_user", "local_group", "alias_user", "netgroup",    "protocol",
                                        "rpc",        "host",        "ether",      "network",     "alias",
                                        "service",    "audit_user",  "prof_attr",  "exec_attr",   "bootparams",
                                        "netmask",    "printer",     "project",    "auth_attr",   "user_attr",
                                        "automount",  "automountMap"};
    if (type < DS_LOCAL_USER || type > DS_AUTOMOUNT_MAP)
        return "<unknown>";
    return names[type - DS_LOCAL_USER];
}

[[noreturn]] void noBinding(int index)
{
    throw DomainNotFoundException(__FILE__, __LINE__,
                                  "No enumeration binding for domain " + std::to_string(index), 0);
}

}  // namespace

void ExtSchema::startList(SessionData& session, DSObjectType type)
{
    checkType(type, "startList");
    SessionCursor& cursor = session.cursor(type);
    cursor.releasePaged();
    cursor.domainIndex = 0;
    cursor.schemaComplete = false;
    cursor.returned = 0;
}

bool ExtSchema::isListComplete(SessionData& session, DSObjectType type) { return session.cursor(type).schemaComplete; }

void ExtSchema::doEndList(SessionData& session, DSObjectType type)
{
    checkType(type, "doEndList");
    session.cursor(type).schemaEnded = true;
}

bool ExtSchema::isListEnded(SessionData& session, DSObjectType type) { return session.cursor(type).schemaEnded; }

ADCacheBinding* ExtSchema::getEnumerationBind(int index)
{
    if (index != 0)
        throw DomainNotFoundException(__FILE__, __LINE__, "Schema only supports one binding", 0);
    HelperAgent* agent = helperAgent();
    if (agent == nullptr)
        return nullptr;
    return dynamic_cast<ADCacheBinding*>(getExtensionBinding(agent->agentDomainBinding()));
}

ADCacheBinding* ExtSchema::getEnumerationBind(int index, DSObjectType type)
{
    ADCacheBinding* binding = getEnumerationBind(index);
    if (type <= DS_COMPUTER || type == DS_ANY)
        return binding;
    const std::string domain = dnToDomain(getEnumerationBase(type, index));
    if (binding == nullptr || binding->getDomain() == domain)
        return binding;
    HelperAgent* agent = helperAgent();
    if (agent == nullptr)
        return binding;
    VEXO_LOG(walk::schemaLogger(), Logger::DEBUG, "Redirect to domain:%s for \"%s\" using adagent's binding",
             domain.c_str(), redirectName(type));
    return agent->getBinding(domain);
}

const char* const* ExtSchema::getEnumerationAttrs(DSObjectType) { return nullptr; }

PagedObjectList ExtSchema::searchObjectsOfType(DSObjectType type, int index, const std::string& extraFilter,
                                               CacheOps& cacheOps, bool background)
{
    std::string filter = getEnumerationFilter(type);
    if (!extraFilter.empty())
        filter = "(&" + filter + extraFilter + ")";
    const char* const* attrs = getEnumerationAttrs(type);
    const std::string base = getEnumerationBase(type, index);
    ADCacheBinding* binding = getEnumerationBind(index, type);
    if (binding == nullptr)
        noBinding(index);
    PagedObjectList list;
    binding->pagedSearch(list, m_pagedSearchMax, filter, base, attrs, walk::SCOPE_SUBTREE, 0, cacheOps, background,
                         false);
    return list;
}

ADObjectList ExtSchema::startEnumerationSearch(DSObjectType type, int index)
{
    const char* const* attrs = getEnumerationAttrs(type);
    const std::string base = getEnumerationBase(type, index);
    const std::string filter = getEnumerationFilter(type);
    ADCacheBinding* binding = getEnumerationBind(index, type);
    if (binding == nullptr)
        return ADObjectList();
    const CacheOps cacheOps = walk::ENUMERATION_OPS;
    return binding->search(filter, base, attrs, walk::SCOPE_SUBTREE, 0, cacheOps, false, false);
}

bool ExtSchema::isSimpleCategoryFilter(const std::string& filter)
{
    if (filter.empty() || filter[0] != '(')
        return false;
    if (!containsIgnoreCase(filter, "objectClass") && !containsIgnoreCase(filter, "objectCategory"))
        return false;
    const std::size_t equals = filter.find('=');
    if (equals == std::string::npos || canonicalCategory(filter).empty())
        return false;
    const std::size_t close = filter.find(')', equals);
    return close != std::string::npos && filter.find(')', close + 1) == std::string::npos;
}

SchemaSearchFilter ExtSchema::transformSchemaSearchFilter(const std::string& keyAttribute,
                                                          const std::string& mapFilter,
                                                          const std::string& searchFilter)
{
    SchemaSearchFilter out;
    bool mapSearch = false;
    bool iterate = false;
    (void)transformSchemaSearchFilter(keyAttribute, mapFilter, searchFilter, nullptr, out.filter, out.depthAttribute,
                                      out.depthValue, out.depthOperator, out.objectType, mapSearch, iterate);
    return out;
}

}  // namespace vexo
