// What the object helpers ask of a zone's schema: the zone extension
// objects kept for directory objects. The zone schemas sit above the helpers
// and implement this; NullSchema is the schema of a host without a zone.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "cache/cacheops.h"

class Binding;

namespace vexo {


class ExtSchema {
public:
    virtual ~ExtSchema() = default;

    virtual ADObject addExtendedObject(ADObject object, Binding& binding, int flags) = 0;
    virtual ADObject updateExtendedObject(ADObject object, Binding& binding, int flags) = 0;
    virtual void removeExtendedObject(ADObject object, Binding& binding) = 0;
    // The object's zone extension; an empty result when it has none.
    virtual ADObject fetchExtension(ADObject object, Binding& binding, CacheOps& cacheOps) = 0;
    virtual std::string getType() = 0;

    // Appends the names of the attributes this schema needs on objects of
    // the category ("Person", ...); the names live to exit. Nothing here.
    virtual void addAttributes(const std::string& category, std::vector<const char*>& list);
    // Loads the extension's attributes into target (loadAttributes), then
    // records the extension on target: its GUID (hexadecimal) among
    // "_ObjectExtended" and its uSNChanged under "_extendedObjUSN" + that
    // GUID, which ADObject::extendedUsnChanged compares.
    virtual void applyExtension(ADObject& extension, ADObject& target);
    // Copies the extension's attributes onto target as cache attributes.
    virtual void loadAttributes(ADObject& extension, ADObject& target);
    // The schema can hold Unix users and groups.
    virtual bool supportsUnixObjects();
    // The zone object of the schema's zone; the empty handle when none.
    virtual ADObject getMyZoneObject();

    // NIS-map entries of a category (the map's object class). Here: none.
    // The entry keyed name; the empty handle when there is none.
    virtual ADObject findByUnixName(const std::string& name, const std::string& category, CacheOps& cacheOps);
    // The first entry whose attribute holds value.
    virtual ADObject findByNssValue(const std::string& attr, const std::string& value, const std::string& category,
                                    CacheOps& cacheOps, bool caseSensitive);
    // The entries of key (empty: any) meeting every condition (attribute ->
    // value, visited in name order); never a null list.
    virtual ADObjectList findByNssKeyValue(const std::string& key, const std::map<std::string, std::string>& keyValues,
                                           const std::string& category, CacheOps& cacheOps, bool caseSensitive);
};

}  // namespace vexo
