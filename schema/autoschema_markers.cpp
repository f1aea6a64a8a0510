// The auto zone's scope markers: cache-only objects holding the sorted SID
// texts found inside the zone (users, groups, and the security groups whose
// members are admitted). Each records the list values it was built from
// and when: a marker built from other values, or older than the ".search"
// expiry, counts as absent, so a changed list is never answered by an old
// marker.
#include <algorithm>
#include <vector>

#include "adobject/entry_value.h"
#include "net/netclock.h"
#include "objecthelper/autozone_helpers.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/objecthelper.h"
#include "runtime/no_destructor.h"
#include "runtime/properties.h"
#include "schema/autoschema.h"
#include "schema/autoschema_markers.h"
#include "schema/autoschema_internal.h"

namespace vexo {

namespace {

const char* const MARKER_DN = "CN=SearchMark,CN=VORANTIS MARKER,localhost";
const char* const MARKER_CATEGORY = "CN=AutoZoneGroup,CN=Schema,CN=Configuration,localhost";
const char* const SOURCE_ATTR = "_scopeListSource";
const char* const BUILT_ATTR = "_scopeMarkerBuilt";

struct MarkerRow {
    int kind;
    const char* key;
    // The lists whose values the marker's content depends on.
    std::vector<const char*> sources;
};

const MarkerRow* markerRow(int kind)
{
    static const MarkerRow rows[] = {
        {AutoSchema::USER_SCOPE, "(AutoZoneUserScope=*)", {"auto.schema.allow.users", "auto.schema.allow.groups"}},
        {AutoSchema::GROUP_SCOPE, "(AutoZoneGroupScope=*)", {"auto.schema.groups"}},
        {AutoSchema::USER_GROUP_SCOPE, "(AutoZoneUserGroupScope=*)", {"auto.schema.allow.groups"}},
    };
    for (const MarkerRow& row : rows) {
        if (row.kind == kind)
            return &row;
    }
    return nullptr;
}

std::string sourceText(const MarkerRow& row)
{
    std::string text;
    for (const char* key : row.sources)
        text += std::string(key) + "=" + Props().getRaw(key, "") + "\n";
    return text;
}

bool isCurrent(ADObject& marker, const MarkerRow& row)
{
    if (entryValue(marker, SOURCE_ATTR) != sourceText(row) || !marker.attributeExists(BUILT_ATTR, true))
        return false;
    const int expiry = autozone::helpers() != nullptr ? autozone::helpers()->markerExpiry() : 0;
    return expiry <= 0 || netNow() - static_cast<time_t>(marker[BUILT_ATTR].toInt64()) <= expiry;
}

Guid markerGuid(const MarkerRow& row)
{
    // Without the agent's cache there is no marker index either.
    if (!autozone::hasCache())
        return Guid();
    return autozone::helpers()->markerGuid(row.key);
}

}  // namespace

Mutex& scopeMarkerMutex()
{
    static NoDestructor<Mutex> mutex;
    return *mutex;
}

namespace autozone {

std::vector<std::string> sidList(ADObject& marker)
{
    if (!marker || !marker.attributeExists("_searchSidList", true))
        return {};
    const ADValues& values = marker["_searchSidList"].m_values;
    return std::vector<std::string>(values.begin(), values.end());
}

bool hasSids(ADObject& marker) { return marker && marker.attributeExists("_searchSidList", true); }

bool hasSid(ADObject& marker, const std::string& sid)
{
    if (!marker || !marker.attributeExists("_searchSidList", true))
        return false;
    const ADValues& values = marker["_searchSidList"].m_values;
    return std::binary_search(values.begin(), values.end(), sid);
}

bool isPopulated(ADObject& marker)
{
    return marker && marker.attributeExists("_searchSidListPopulated", true) &&
           marker["_searchSidListPopulated"].toBool();
}

void addSids(ADObject& marker, const std::vector<std::string>& sids)
{
    ADAttribute& list = marker["_searchSidList"];
    std::vector<std::string> all(list.m_values.begin(), list.m_values.end());
    all.insert(all.end(), sids.begin(), sids.end());
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    list = ADValues(all.begin(), all.end());
}

void clearSids(ADObject& marker)
{
    marker["_searchSidList"] = ADValues();
    marker["_searchSidListPopulated"] = false;
}

ADObject cachedMarker(int kind)
{
    const MarkerRow* row = markerRow(kind);
    if (row == nullptr)
        return none();
    ADObject cached = cachedObject(markerGuid(*row));
    return isEmptyObject(cached) ? none() : cached;
}

}  // namespace autozone

ADObject AutoSchema::initMarkerObject(const Guid& guid, const std::string& key)
{
    ADObject marker{std::string(MARKER_DN)};
    AutoZoneHelpers* helpers = autozone::helpers();
    marker.setGuid(guid.isNull() && helpers != nullptr ? helpers->newGuid() : guid);
    marker["_server"] = "localhost";
    marker["objectCategory"] = MARKER_CATEGORY;
    marker["_AttrHash"] = static_cast<unsigned>(attrListId(GroupObjectHelper::userOrGroupAttrList()));
    marker["_vexoldapFilter"] = key;
    marker["_searchSidList"];
    VEXO_LOG(autozone::logger(), Logger::DEBUG, "New marker object for %s", key.c_str());
    return marker;
}

ADObject AutoSchema::getScopeMarker(int kind, bool create)
{
    const MarkerRow* row = markerRow(kind);
    if (row == nullptr)
        return autozone::none();
    const Guid guid = markerGuid(*row);
    ADObject cached = autozone::cachedObject(guid);
    if (!isEmptyObject(cached) && isCurrent(cached, *row))
        return cached;
    if (!create)
        return autozone::none();
    ADObject marker = initMarkerObject(guid, row->key);
    marker[SOURCE_ATTR] = sourceText(*row);
    marker[BUILT_ATTR] = static_cast<int64_t>(netNow());
    return marker;
}

ADObject AutoSchema::getScopeMarkerForCategory(const std::string& category, bool create)
{
    if (category == "Person")
        return getScopeMarker(USER_SCOPE, create);
    if (category == "Group")
        return getScopeMarker(GROUP_SCOPE, create);
    return autozone::none();
}

void AutoSchema::flushScopeMarkers()
{
    if (!autozone::hasCache())
        return;
    for (int kind : {USER_SCOPE, GROUP_SCOPE, USER_GROUP_SCOPE}) {
        ADObject marker = autozone::cachedMarker(kind);
        if (!marker)
            continue;
        VEXO_LOG(autozone::logger(), Logger::DEBUG, "Cleared all scope marker object cached for AutoZone %s",
                 kind == GROUP_SCOPE ? "Group" : "Person");
        autozone::helpers()->flush(marker);
    }
}

}  // namespace vexo
