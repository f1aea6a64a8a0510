// The enumeration side of the zone schemas' interface, as a host without
// zone schemas answers it.
#include "cache/adcachebind.h"
#include "cache/cache_agent.h"
#include "cache/session_data.h"
#include "objecthelper/extschema.h"
#include "objecthelper/helper_agent.h"
#include "runtime/properties.h"
#include "runtime/error_util.h"
#include "runtime/ulkexcept.h"

#include <algorithm>
#include <cstdio>

namespace vexo {

namespace {

ADObject emptyHandle() { return ADObject(static_cast<ADObjectImpl*>(nullptr)); }

}  // namespace

ADCacheBinding* ExtSchema::getEnumerationBind(int index, DSObjectType)
{
    CacheAgent* agent = cacheAgent();
    ADCacheBinding* binding = index == 0 && agent != nullptr ? agent->agentDomainBinding() : nullptr;
    if (binding == nullptr)
        throw DomainNotFoundException(__FILE__, __LINE__, "Schema only supports one binding", 1);
    return binding;
}

const char* const* ExtSchema::getEnumerationAttrs(DSObjectType) { return nullptr; }

std::string ExtSchema::getEnumerationBase(DSObjectType, int) { return {}; }

ADObject ExtSchema::getEnumerationObject(ADObject& object, const std::string&, const CacheOps&) { return object; }

std::string ExtSchema::containerName(const std::string&, const std::string&) { return {}; }

SchemaSearchFilter ExtSchema::transformSchemaSearchFilter(const std::string&, const std::string&,
                                                          const std::string& searchFilter)
{
    SchemaSearchFilter out;
    out.filter = searchFilter;
    return out;
}

ADObject ExtSchema::nextItem(SessionData&, DSObjectType) { return emptyHandle(); }

ADObject ExtSchema::currentItem(SessionData&, DSObjectType) { return emptyHandle(); }

void ExtSchema::doEndList(SessionData& session, DSObjectType type)
{
    if (type > DS_AUTOMOUNT_MAP) {
        char text[64];
        std::snprintf(text, sizeof text, "Illegal DSObjectType value in doEndList: %d", static_cast<int>(type));
        throw BaseException(__FILE__, __LINE__, text, 1);
    }
    session.cursor(type).schemaEnded = true;
}

void ExtSchema::populateCache(DSObjectType, const std::string&) {}

bool ExtSchema::ignoreUnixName(const std::string& name, DSObjectType type)
{
    // The ignore lists keep local accounts local; they are in force only
    // in a process with an agent.
    if (helperAgent() == nullptr || (type != DS_USER && type != DS_GROUP))
        return false;
    const bool user = type == DS_USER;
    const auto list = Props().getValueList(user ? "nss.user.ignore" : "nss.group.ignore",
                                           user ? "file:/etc/tolvenor/user.ignore" : "file:/etc/tolvenor/group.ignore");
    return list && std::find(list->begin(), list->end(), name) != list->end();
}

}  // namespace vexo
