#include "objecthelper/marker_object_helper.h"

#include <uuid/uuid.h>

#include <cstring>

#include "adobject/entry_value.h"

namespace vexo {

namespace {

constexpr const char* MARKER_KEY = "_vexoldapFilter";
constexpr const char* ALT_KEY = "_AltKey";

}  // namespace

MarkerObjectHelper& MarkerObjectHelper::instance() { return helperSingleton<MarkerObjectHelper>(); }

Guid MarkerObjectHelper::getMarkerGuid(const std::string& key, bool create)
{
    // Lookup, generation and store as one step: two first calls for a key
    // must not cache markers under two GUIDs.
    Lock lock(m_search.storeMutex());
    Guid guid = m_search.get(key);
    if (create && guid.isNull()) {
        uuid_t uuid;
        uuid_generate(uuid);
        GuidBytes bytes{};
        static_assert(sizeof(uuid) == sizeof(bytes.b));
        std::memcpy(bytes.b, uuid, sizeof(bytes.b));
        guid = Guid(bytes);
        m_search.put(key, guid);
    }
    return guid;
}

int MarkerObjectHelper::getExpirationTime() { return expireAgeWithSuffix(".search"); }

int MarkerObjectHelper::getRefreshTime() { return refreshAgeWithSuffix(".search"); }

void MarkerObjectHelper::index(ADObject& object)
{
    checkNullObject(object);
    Guid guid = object.getGuid();
    if (object.attributeExists(ALT_KEY, true))
        guid = Guid(guidFromString(entryValue(object, ALT_KEY)));
    if (object.attributeExists(MARKER_KEY, true))
        m_search.put(entryValue(object, MARKER_KEY), guid);
}

void MarkerObjectHelper::clearIndexes(ADObject& object)
{
    if (object && object.attributeExists(MARKER_KEY, true))
        m_search.erase(entryValue(object, MARKER_KEY));
}

void MarkerObjectHelper::clearAllIndexes() { m_search.clear(); }

ADObject MarkerObjectHelper::addExtendedObject(ADObject&, Binding&) { return ADObject(); }

ADObject MarkerObjectHelper::updateExtendedObject(ADObject&, Binding&) { return ADObject(); }

void MarkerObjectHelper::removeExtendedObject(ADObject&, Binding&) {}

ADObject MarkerObjectHelper::getVEXOData(ADObject&, Binding&) { return ADObject(); }

}  // namespace vexo
