// What the object helpers ask of a zone's schema: the zone extension
// objects kept for directory objects. The zone schemas sit above the helpers
// and implement this; NullSchema is the schema of a host without a zone.
#pragma once

#include "runtime/mutex.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "cache/cacheops.h"
#include "cache/enumeration_source.h"

class Binding;

namespace vexo {

// The enumeration side (cache/enumeration_source.h) answers as a schema
// that lists nothing until the zone schemas land: one binding (the agent's
// of the joined domain, index 0), no attributes, no items; the end flag of
// the session's schema walk is set by doEndList.
class ExtSchema : public EnumerationSchema {
public:
    ~ExtSchema() override = default;

    // DomainNotFoundException "Schema only supports one binding" for an
    // index other than 0, and when the agent has no domain binding.
    ADCacheBinding* getEnumerationBind(int index, DSObjectType type) override;
    const char* const* getEnumerationAttrs(DSObjectType type) override;
    // The enumeration base "", the object itself, the container "" and the
    // search filter unchanged (no zone-schema rules exist yet).
    std::string getEnumerationBase(DSObjectType type, int index) override;
    ADObject getEnumerationObject(ADObject& object, const std::string& category, const CacheOps& cacheOps) override;
    std::string containerName(const std::string& category, const std::string& name) override;
    SchemaSearchFilter transformSchemaSearchFilter(const std::string& keyAttribute, const std::string& mapFilter,
                                                   const std::string& searchFilter) override;
    // A null handle.
    ADObject nextItem(SessionData& session, DSObjectType type) override;
    ADObject currentItem(SessionData& session, DSObjectType type) override;
    // BaseException "Illegal DSObjectType value in doEndList: %d" above 26.
    void doEndList(SessionData& session, DSObjectType type) override;
    // Nothing to load.
    void populateCache(DSObjectType type, const std::string& term) override;
    bool ignoreUnixName(const std::string& name, DSObjectType type) override;

    virtual ADObject addExtendedObject(ADObject object, Binding& binding, int flags) = 0;
    virtual ADObject updateExtendedObject(ADObject object, Binding& binding, int flags) = 0;
    virtual void removeExtendedObject(ADObject object, Binding& binding) = 0;
    // The object's zone extension; an empty result when it has none.
    virtual ADObject fetchExtension(ADObject object, Binding& binding, CacheOps& cacheOps) = 0;
    std::string getType() override = 0;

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
    // The object of the category ("Person", "Group", or a NIS map's object
    // class, whose entry is keyed by the name) with that Unix id, Unix name
    // or user principal name at the schema's zone level; the empty handle
    // when none (here always).
    virtual ADObject findByUnixID(uint32_t id, const std::string& category, CacheOps& cacheOps);
    virtual ADObject findByUnixName(const std::string& name, const std::string& category, CacheOps& cacheOps);
    virtual ADObject findByUPN(const std::string& upn, const std::string& category, CacheOps& cacheOps);

    // The schema computed the group's members itself: the ordinary member
    // refresh must not run (here: never).
    virtual bool checkAllowGroupRefresh(ADObject& group);
    // The object passes the schema's filter of that kind (1: before a
    // group's primary-group members are added); here always.
    virtual bool isMatchFilter(ADObject& object, int kind);
    // The binding through which the zone's extension objects are read (here
    // binding itself); null when the schema has none.
    virtual Binding* getExtensionBinding(Binding* binding);
    // The zone's extension objects of type (1 users, 4 groups) for the SID
    // texts, through binding; here none.
    virtual ADObjectList getExtensionObjects(const std::vector<std::string>& sids, ADCacheBinding* binding,
                                             CacheOps& cacheOps, int type);
    // The extension objects stand apart from their targets (their
    // "_ManagedBy" names the target); false here.
    virtual bool supportsExtensionObjects();

    // The extension type of an object (0: unknown, here for every object).
    virtual int getExtType(ADObject& object);
    // "_ExtensionsApplied" := getExtType when absent or 0.
    void markExtensionApplied(ADObject& object);
    // The identity of an extension object's target (its SID as a DN, or its
    // DN); "" when unknown (here always).
    virtual std::string getTargetDN(ADObject& extension, CacheOps& cacheOps);
    // The DN of the zone's container for a kind of object; "" here.
    virtual std::string getZoneContainer(const std::string& kind);
    // A value packed in the extension's data; "" here.
    virtual std::string fetchCramValue(ADObject& object, const std::string& name);
    // The zone's GUID (32 lower-case hex digits); "" until it is set.
    virtual std::string getZoneGuid();
    virtual void setZoneGuid(const std::string& guid, bool save);
    // Packs the object's zone data into its target form; nothing here.
    virtual void packVEXOData4Target(ADObject& object);
    // Loads the target's attributes into the object; nothing here.
    virtual void loadTargetAttributes(ADObject& object);
    // Gives the SID rights on the extension object; nothing here.
    virtual void updateSecDesc4Extension(Binding& binding, const std::string& sid, ADObject& extension);

    // NIS-map entries of a category (the map's object class). Here: none.
    // The first entry whose attribute holds value.
    virtual ADObject findByNssValue(const std::string& attr, const std::string& value, const std::string& category,
                                    CacheOps& cacheOps, bool caseSensitive);
    // The entries of key (empty: any) meeting every condition (attribute ->
    // value, visited in name order); never a null list.
    virtual ADObjectList findByNssKeyValue(const std::string& key, const std::map<std::string, std::string>& keyValues,
                                           const std::string& category, CacheOps& cacheOps, bool caseSensitive);

private:
    std::string m_zoneGuid;
    Mutex m_zoneGuidMutex;
};

// The attribute lists of zone objects, zone extensions and RFC 2307 zone
// extensions: three separate arrays, for now of the base names.
const char* const* getZoneObjectAttrs();
const char* const* getExtensionObjectAttrs();
const char* const* getR2ExtensionObjectAttrs();

}  // namespace vexo
