// The enumeration side of the zone schemas' interface: the cursor kept in
// the caller's session, and the walk as a zone without a directory walk of
// its own answers it (one binding, no items).
#include "cache/adcachebind.h"
#include "cache/cache_agent.h"
#include "cache/session_data.h"
#include "objecthelper/extschema.h"
#include "runtime/error_util.h"
#include "runtime/ulkexcept.h"

#include <cstdio>

namespace vexo {

namespace {

ADObject emptyHandle() { return ADObject(static_cast<ADObjectImpl*>(nullptr)); }

void checkType(DSObjectType type, const char* operation)
{
    if (type <= DS_AUTOMOUNT_MAP)
        return;
    char text[80];
    std::snprintf(text, sizeof text, "Illegal DSObjectType value in %s: %d", operation, static_cast<int>(type));
    throw BaseException(__FILE__, __LINE__, text, 1004);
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
    CacheAgent* agent = cacheAgent();
    ADCacheBinding* binding = index == 0 && agent != nullptr ? agent->agentDomainBinding() : nullptr;
    if (binding == nullptr)
        throw DomainNotFoundException(__FILE__, __LINE__, "Schema only supports one binding", 1);
    return binding;
}

ADCacheBinding* ExtSchema::getEnumerationBind(int index, DSObjectType) { return getEnumerationBind(index); }

const char* const* ExtSchema::getEnumerationAttrs(DSObjectType) { return nullptr; }

ADObject ExtSchema::nextItem(SessionData&, DSObjectType) { return emptyHandle(); }

ADObject ExtSchema::currentItem(SessionData&, DSObjectType) { return emptyHandle(); }

void ExtSchema::populateCache(DSObjectType, const std::string&) {}

}  // namespace vexo
