// The helper of search markers (category "_marker"): the "search" index
// from marker keys (a search's domain, base, filter, scope and size limit)
// to the GUIDs the markers are cached under.
#pragma once

#include <string>

#include "objecthelper/guidindex.h"
#include "objecthelper/objecthelper.h"

namespace vexo {

class MarkerObjectHelper : public ObjectHelper {
public:
    MarkerObjectHelper() : m_search("search") {}

    // Made on first use.
    static MarkerObjectHelper& instance();

    // The key's GUID; with create a new one (libuuid) is stored and answered
    // when the key has none. The null GUID otherwise. Concurrent first calls
    // for one key answer one GUID.
    Guid getMarkerGuid(const std::string& key, bool create);

    // Ages with the ".search" keys.
    int getExpirationTime() override;
    int getRefreshTime() override;
    // Binds the object's "_vexoldapFilter" to its "_AltKey" GUID, else to its
    // own GUID. SystemException "Null adobject" for a null handle.
    void index(ADObject& object) override;
    using ObjectHelper::clearIndexes;
    void clearIndexes(ADObject& object) override;
    void clearAllIndexes() override;
    // A new empty object: markers have no zone extension.
    ADObject addExtendedObject(ADObject& object, Binding& binding) override;
    ADObject updateExtendedObject(ADObject& object, Binding& binding) override;
    void removeExtendedObject(ADObject& object, Binding& binding) override;
    ADObject getVEXOData(ADObject& object, Binding& binding) override;

private:
    GuidIndex m_search;
};

}  // namespace vexo
