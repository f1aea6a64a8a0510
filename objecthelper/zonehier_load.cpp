// The hierarchy's load: the base zone, the host's computer zone and the base
// zone's parents with their schemas, the group-inheritance flags, the saved
// hierarchy ("zonehier") and its change detection, and the watchdog's stop
// file for an incomplete hierarchy.
#include "adobject/entry_value.h"
#include "binding/adhealingbind.h"
#include "objecthelper/categories.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/helper_loggers.h"
#include "objecthelper/no_object.h"
#include "objecthelper/zonehier.h"
#include "runtime/error_util.h"
#include "runtime/file_util.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/thread_count.h"
#include "wire/guid.h"

#include <set>

namespace vexo {

namespace {

using objecthelper_detail::hierarchyLogger;

constexpr CacheOps kZoneOps = 7;
constexpr CacheOps kParentOps = 11;
constexpr const char* kSavedHierarchy = "zonehier";
constexpr const char* kStopFile = "/var/tolvenor/do_stop_agentrix";
constexpr const char* kExitOnIncompleteKey = "agentrix.exit.on.incomplete.zone.hierarchy";

using objecthelper_detail::noObject;

std::string hexGuid(ADObject& zone) { return guidToHex(zone.getGuid().bytes()); }
std::string textGuid(ADObject& zone) { return guidToString(zone.getGuid().bytes()); }

// Takes loadMutex back (when threads run and it was let go), ends the load
// and wakes the waiting loaders.
class LoaderGuard {
public:
    LoaderGuard(Lock& lock, int& loaderCount, Mutex& mutex, bool released)
        : m_lock(lock), m_loaderCount(loaderCount), m_mutex(mutex), m_released(released)
    {
    }
    ~LoaderGuard() noexcept(false)
    {
        if (m_released)
            m_lock.doLock();
        --m_loaderCount;
        m_mutex.broadcast();
        m_lock.unLock();
    }
    LoaderGuard(const LoaderGuard&) = delete;
    LoaderGuard& operator=(const LoaderGuard&) = delete;

private:
    Lock& m_lock;
    int& m_loaderCount;
    Mutex& m_mutex;
    bool m_released;
};

void notifyWatchdog()
{
    VEXO_LOG(hierarchyLogger(), Logger::INFO, "%s",
             "Notify keepwarden to stop agentrix because zone hierarchy is not loaded completely.");
    try {
        const int mode = 0600;
        writeStringToFile(kStopFile, "", &mode);
    } catch (const std::exception&) {
        VEXO_LOG(hierarchyLogger(), Logger::WARN, "%s", "Failed to notify keepwarden to stop agentrix.");
    }
}

}  // namespace

void ZoneHierarchy::loadZoneHierarchy()
{
    const LoggerPtr logger = hierarchyLogger();
    VEXO_LOG(logger, Logger::DEBUG, "Loading Zone hierarchy: (loaded:%s)", loaded ? "true" : "false");
    if (loaded) {
        VEXO_LOG(logger, Logger::DEBUG, "%s", "Zone hierarchy already loaded");
        return;
    }
    Lock lock(loadMutex);
    while (!loaded && loaderCount != 0) {
        VEXO_LOG(logger, Logger::DEBUG, "%s", "Waiting others loading Zone hierarchy");
        lock.waitSeconds(0, 50000000);
    }
    if (loaded) {
        VEXO_LOG(logger, Logger::DEBUG, "%s", "Zone hierarchy already loaded");
        return;
    }
    ++loaderCount;
    // The loader talks to the directory without holding loadMutex.
    const bool release = threadsExist();
    if (release)
        lock.unLock();
    LoaderGuard guard(lock, loaderCount, loadMutex, release);
    load();
}

void ZoneHierarchy::load()
{
    const LoggerPtr logger = hierarchyLogger();
    HelperAgent* agent = helperAgent();
    Binding* dcBinding = agent != nullptr ? agent->agentDCBinding() : nullptr;
    std::shared_ptr<ExtSchema> base;
    {
        Lock lock(hierarchyMutex);
        if (levels.size() > 1)
            base = levels[1].schema;
    }
    if (dcBinding == nullptr || !base) {
        VEXO_LOG(logger, Logger::DEBUG, "%s", "Zone hierarchy not loaded: no agent or no base level");
        return;
    }

    // The hierarchy saved before this process's first load; the file is
    // only changed by a committed load.
    if (!m_previousRead) {
        try {
            m_previousHierarchy = loadSetting(kSavedHierarchy);
        } catch (const VEXOException& error) {
            VEXO_LOG(logger, Logger::DEBUG, "Cannot read last zone hierarchy: %s", error.what());
            m_previousHierarchy.clear();
        }
        m_previousRead = true;
    }

    std::vector<ZoneLevel> list(2);
    list[1].schema = base;
    std::string text;
    bool incomplete = false;

    Binding* extensionBinding = base->getExtensionBinding(dcBinding);
    CacheOps zoneOps = kZoneOps;
    ADObject zone = base->getZoneObject(extensionBinding, zoneOps);
    const bool newHierarchical = isHierarchicalZone(zone);

    ADObject computer = noObject();
    try {
        computer = agent->findComputer(nullptr, true);
    } catch (const std::exception&) {
        computer = noObject();
    }

    if (isEmptyObject(zone)) {
        const std::string& type = base->getType();
        if (type == SCHEMA_NULL_AUTO || type == SCHEMA_NULL) {
            VEXO_LOG(logger, Logger::DEBUG, "%s", "No zone object, assuming workstation mode");
            base->init(nullptr);
            Lock lock(hierarchyMutex);
            baseZone = noObject();
            hierarchical = newHierarchical;
            computerObject = computer;
            loaded = true;
        } else {
            VEXO_LOG(logger, Logger::DEBUG, "%s", "Failed to load zone object");
            Lock lock(hierarchyMutex);
            loaded = false;
        }
        return;
    }
    VEXO_LOG(logger, Logger::DEBUG, "Base zone name %s, schema %s", entryValue(zone, "_ZoneName").c_str(),
             entryValue(zone, "_Schema").c_str());
    list[1].zone = zone;

    // Zones met on the way, so a chain that comes back to one ends.
    std::set<std::string> met{hexGuid(zone)};
    ADObject computerZoneObject = noObject();
    try {
        if (extensionBinding != nullptr)
            computerZoneObject = base->fetchComputerZoneObject(*extensionBinding, zone);
        if (isEmptyObject(computerZoneObject)) {
            VEXO_LOG(logger, Logger::DEBUG, "%s", "No computer zone");
        } else {
            const std::string schemaName = entryValue(computerZoneObject, "_Schema");
            const std::string name = schemaName + (schemaName == SCHEMA_DYNAMIC_2_0 ? ":6" : ":7");
            std::shared_ptr<ExtSchema> schema = makeSchema(name, entryValue(computerZoneObject, "_dn"), 0);
            if (schema) {
                schema->setZoneGuid(textGuid(computerZoneObject), false);
                list[0] = ZoneLevel{computerZoneObject, schema};
                VEXO_LOG(logger, Logger::DEBUG, "Computer zone name %s, schema %s",
                         entryValue(computerZoneObject, "_ZoneName").c_str(), schemaName.c_str());
            }
            text = ":" + hexGuid(computerZoneObject);
            met.insert(hexGuid(computerZoneObject));
        }
    } catch (const std::exception&) {
        VEXO_LOG(logger, Logger::WARN, "%s", "Error loading computer zone, treat as no computer zone");
        list[0] = ZoneLevel{};
        computerZoneObject = noObject();
        incomplete = true;
    }
    text = hexGuid(zone) + text;

    ADObject current = zone;
    std::size_t fetching = 1;
    for (;;) {
        CacheOps parentOps = kParentOps;
        ADObject parent = list[fetching].schema->getParentZoneObject(*dcBinding, current, parentOps);
        if (isEmptyObject(parent)) {
            if (current.attributeExists("_ParentLink", true)) {
                VEXO_LOG(logger, Logger::WARN, "Cannot fetch parent zone of %s", current.extendedDN().c_str());
                incomplete = true;
            }
            break;
        }
        current = parent;
        if (!met.insert(hexGuid(parent)).second) {
            VEXO_LOG(logger, Logger::WARN, "Zone %s is already a level of this hierarchy; parent walk stopped",
                     parent.extendedDN().c_str());
            incomplete = true;
            break;
        }
        try {
            if (!parent.attributeExists("_Schema", true))
                throw BadDataException(__FILE__, __LINE__, "zone without a schema", 0);
            std::string name = entryValue(parent, "_Schema");
            appendZoneVersion(name, parent);
            std::shared_ptr<ExtSchema> schema =
                makeSchema(name, entryValue(parent, "_dn"), static_cast<int32_t>(fetching + 1));
            if (schema) {
                schema->setZoneGuid(textGuid(parent), false);
                list.push_back(ZoneLevel{parent, schema});
                VEXO_LOG(logger, Logger::DEBUG, "Parent zone name %s, schema %s",
                         entryValue(parent, "_ZoneName").c_str(), entryValue(parent, "_Schema").c_str());
                text = hexGuid(parent) + ":" + text;
                ++fetching;
            }
            mergeInheritableZoneAttrs(parent, zone);
        } catch (const std::exception&) {
            VEXO_LOG(logger, Logger::WARN, "Unknown schema of zone %s", entryValue(parent, "_dn").c_str());
            incomplete = true;
        }
    }

    // A zone that blocks group inheritance marks every farther zone.
    uint32_t flags = 0;
    for (ZoneLevel& level : list) {
        if (!level.schema)
            continue;
        level.schema->setZoneFlags(flags);
        level.schema->init(nullptr);
        CacheOps ops = kZoneOps;
        ADObject levelZone = level.schema->getZoneObject(extensionBinding, ops);
        if (levelZone && levelZone.attributeExists("_BlockGrpInheritance", true) &&
            levelZone["_BlockGrpInheritance"].toBool())
            flags = 1;
    }

    if (incomplete && Props().getBool(kExitOnIncompleteKey, false))
        notifyWatchdog();

    // A classic zone keeps no saved hierarchy.
    try {
        saveSetting(kSavedHierarchy, newHierarchical ? text : std::string(), 1, 1, 1);
    } catch (const std::exception& error) {
        VEXO_LOG(logger, Logger::DEBUG, "Failed to write kset.%s: %s", kSavedHierarchy, error.what());
    }
    if (newHierarchical && !m_previousHierarchy.empty() && m_previousHierarchy != text) {
        VEXO_LOG(logger, Logger::INFO, "%s", "zone hierarchy changes detected");
        agent->scheduleAllCacheFlush();
    }
    if (newHierarchical)
        m_previousHierarchy = text;

    Lock lock(hierarchyMutex);
    levels = std::move(list);
    resetAttrLists();
    baseZone = zone;
    hierarchical = newHierarchical;
    computerObject = computer;
    computerZone = computerZoneObject;
    loaded = true;
}

}  // namespace vexo
