// A zone hierarchy's directory for the hierarchy's own tests: zone objects
// by DN (with GUIDs, markers, schema names, parent links and the other zone
// attributes), the schemas the factory makes for them (each answering its
// zone, its parent, its cram entries and domain-id map from the world and
// recording its init and zone flags), and an agent whose domain binding
// serves the host's computer zone. Install() puts the world's factory in
// place of the real one while it lives.
#pragma once

#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "adobject/entry_value.h"
#include "objecthelper/extschema.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/zonehier.h"
#include "runtime/error_util.h"
#include "runtime/ulkexcept.h"
#include "schema/kivschema.h"
#include "tests/net/healing_script.h"
#include "tests/objecthelper/doubles/test_helper_agent.h"
#include "wire/guid.h"

namespace vexo::test {

inline const char* const ZONES_DN = "CN=Zones,DC=vexolab,DC=test";

// A GUID whose first four bytes differ, so its hexadecimal and text forms
// differ: tag, 1, 2, ..., 15.
inline GuidBytes zoneGuid(uint8_t tag)
{
    GuidBytes bytes{};
    bytes.b[0] = tag;
    for (int i = 1; i < 16; ++i)
        bytes.b[i] = static_cast<uint8_t>(i);
    return bytes;
}

class ZoneWorld {
public:
    // A zone object: "$VexoZoneVersion" + version as marker (a full marker
    // when version holds a '$'), the schema name, the parent's DN.
    ADObject& addZone(const std::string& name, uint8_t tag, const std::string& version, const std::string& schema,
                      const std::string& parentName = "")
    {
        const std::string dn = "CN=" + name + "," + ZONES_DN;
        ADObject zone(dn);
        zone.setGuid(Guid(zoneGuid(tag)));
        zone["_ZoneName"] = name;
        zone["displayName"] = version.find('$') != std::string::npos ? version : "$VexoZoneVersion" + version;
        if (!schema.empty())
            zone["_Schema"] = schema;
        if (!parentName.empty())
            zone["_ParentLink"] = "CN=" + parentName + "," + ZONES_DN;
        std::lock_guard<std::mutex> guard(m_mutex);
        return zones[dn] = zone;
    }
    static std::string dnOf(const std::string& name) { return "CN=" + name + "," + ZONES_DN; }

    ADObject zoneAt(const std::string& dn)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        const auto found = zones.find(dn);
        return found != zones.end() ? found->second : ADObject(static_cast<ADObjectImpl*>(nullptr));
    }
    void created(const std::string& name, const std::string& dn, int level)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        made.push_back(name + " " + dn + " " + std::to_string(level));
    }

    std::map<std::string, ADObject> zones;
    // The base zone's DN; empty: the base level finds no zone object.
    std::string baseDN;
    // The base zone's fetch raises NotFoundException (failOnce: the next
    // fetch only).
    std::atomic<bool> failBase{false};
    std::atomic<bool> failOnce{false};
    std::atomic<int> baseFetches{0};
    // Fetches of the base zone wait this long (threads tests).
    std::atomic<int> baseDelayMs{0};
    // "name dn level" of every schema the factory made.
    std::vector<std::string> made;
    // Cram entries and domain-id maps by zone DN.
    std::map<std::string, std::map<std::string, std::string>> cram;
    std::map<std::string, std::string> domainIds;
    // Zones whose getMyZoneObject raises.
    std::set<std::string> unreadable;

private:
    std::mutex m_mutex;
};

inline ZoneWorld*& currentWorld()
{
    static ZoneWorld* world = nullptr;
    return world;
}

class WorldSchema : public KIVSchema {
public:
    WorldSchema(int version, const std::string& type, const std::string& dn, int level)
        : KIVSchema(version, type, dn, level), m_dn(dn)
    {
    }

    ADObject getZoneObject(Binding*, CacheOps&) override
    {
        ZoneWorld& world = *currentWorld();
        if (!m_dn.empty())
            return world.zoneAt(m_dn);
        ++world.baseFetches;
        if (world.baseDelayMs > 0)
            usleep(static_cast<useconds_t>(world.baseDelayMs) * 1000);
        if (world.failBase || world.failOnce.exchange(false))
            throw NotFoundException(__FILE__, __LINE__, "Zone base not found", 0);
        return world.zoneAt(world.baseDN);
    }
    ADObject getMyZoneObject() override
    {
        ZoneWorld& world = *currentWorld();
        const std::string dn = m_dn.empty() ? world.baseDN : m_dn;
        if (world.unreadable.count(dn) != 0)
            throw NotFoundException(__FILE__, __LINE__, "Zone " + dn + " not found", 0);
        return world.zoneAt(dn);
    }
    ADObject getParentZoneObject(Binding&, ADObject& zone, CacheOps& cacheOps) override
    {
        parentOps = cacheOps;
        const std::string link = entryValue(zone, "_ParentLink");
        return link.empty() ? ADObject(static_cast<ADObjectImpl*>(nullptr)) : currentWorld()->zoneAt(link);
    }
    Binding* getExtensionBinding(Binding* binding) override { return binding; }
    int getExtType(ADObject& zone) override
    {
        const std::string marker = entryValue(zone, "displayName");
        if (marker == "$VexoZoneVersion6")
            return 33;
        if (marker == "$VexoZoneVersion7")
            return 34;
        if (marker == "$VexoZoneVersion9")
            return 36;
        return 30;
    }
    std::string fetchCramValue(ADObject& object, const std::string& key) override
    {
        const auto zone = currentWorld()->cram.find(entryValue(object, "_dn"));
        if (zone == currentWorld()->cram.end())
            return {};
        const auto found = zone->second.find(key);
        return found != zone->second.end() ? found->second : std::string();
    }
    std::string getZoneDomainIdMap(ADObject& zone) override
    {
        const auto found = currentWorld()->domainIds.find(entryValue(zone, "_dn"));
        return found != currentWorld()->domainIds.end() ? found->second : std::string();
    }
    void init(Binding* binding) override
    {
        ++inits;
        initBinding = binding;
    }
    void setZoneFlags(uint32_t flags) override { zoneFlags |= flags; }
    bool hasZoneFlag(DSObjectType) override { return (zoneFlags & 1U) != 0; }

    int inits = 0;
    Binding* initBinding = nullptr;
    uint32_t zoneFlags = 0;
    CacheOps parentOps = 0;

private:
    std::string m_dn;
};

// The world's factory: "Dynamic_Schema_1_0" makes none, "Bogus..."
// raises ExtSchemaException, "NULL" and "NULL_AUTO" the type alone; the
// version after ':' (default 6) picks the standard zone's generation.
inline std::unique_ptr<ExtSchema> worldFactory(const std::string& name, const std::string& dn, int32_t level)
{
    currentWorld()->created(name, dn, level);
    const std::size_t colon = name.find(':');
    const std::string type = name.substr(0, colon);
    if (type == SCHEMA_DYNAMIC_1_0)
        return nullptr;
    if (type.rfind("Bogus", 0) == 0)
        throw ExtSchemaException(__FILE__, __LINE__, "Unknown schema " + name, 0);
    const int version = colon == std::string::npos ? 6 : std::stoi(name.substr(colon + 1));
    return std::make_unique<WorldSchema>(version, type, dn, level);
}

// The host's domain binding: a scripted binding whose fetches answer the
// world's zone objects (the computer zone among them) with their GUIDs.
class WorldBinding : public HealingScriptBinding {
public:
    explicit WorldBinding(std::shared_ptr<Script> script)
        : HealingScriptBinding(std::move(script), "heal.test", false, "dc1.heal.test")
    {
    }
    ADObject fetch(const std::string& dn, AttrList attrs, const std::string& filter, bool flag) override
    {
        ADObject found = currentWorld()->zoneAt(dn);
        if (found)
            return found;
        return HealingScriptBinding::fetch(dn, attrs, filter, flag);
    }
};

class WorldAgent : public TestHelperAgent {
public:
    WorldAgent() : TestHelperAgent(nullptr), m_healing(makeHealing()) { setDCBinding(m_healing.get()); }

    ADObject findComputer(ADBind*, bool) override
    {
        ++computerLookups;
        if (computerFails)
            throw BaseException(__FILE__, __LINE__, "Unable to fetch our computer object from AD: none", 1027);
        return computer;
    }
    void scheduleAllCacheFlush() override { ++flushes; }

    ADObject computer{static_cast<ADObjectImpl*>(nullptr)};
    bool computerFails = false;
    std::atomic<int> flushes{0};
    std::atomic<int> computerLookups{0};

private:
    static std::unique_ptr<ADHealingBinding> makeHealing()
    {
        auto script = std::make_shared<Script>();
        script->missingIsError = true;
        auto healing = std::make_unique<ADHealingBinding>("heal.test", "FILE:/nonexistent/heal.cache", nullptr, false,
                                                          "dc1.heal.test", "");
        healing->setBinding(std::make_unique<WorldBinding>(script));
        return healing;
    }
    std::unique_ptr<ADHealingBinding> m_healing;
};

// The world, its factory and an empty hierarchy while it lives.
class WorldScope {
public:
    WorldScope()
    {
        currentWorld() = &world;
        m_previous = setSchemaFactory(&worldFactory);
        reset();
    }
    ~WorldScope()
    {
        reset();
        setSchemaFactory(m_previous);
        currentWorld() = nullptr;
    }
    WorldScope(const WorldScope&) = delete;
    WorldScope& operator=(const WorldScope&) = delete;

    static void reset()
    {
        ZoneHierarchy& hierarchy = ZoneHierarchy::instance();
        hierarchy.clear();
        Lock lock(hierarchy.hierarchyMutex);
        hierarchy.loaded = false;
    }
    // The schema of a level as the test's type.
    static WorldSchema* level(int index)
    {
        return dynamic_cast<WorldSchema*>(ZoneHierarchy::instance().levelSchema(index).get());
    }

    ZoneWorld world;

private:
    SchemaFactory m_previous = nullptr;
};

}  // namespace vexo::test
