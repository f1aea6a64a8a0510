// One load of the store: the zone tree's stores, the change test, the new
// file built in one transaction and installed by a rename, and the
// exclusion of concurrent loads.
#include <errno.h>
#include <unistd.h>

#include <cstdio>

#include "agent/adagent.h"
#include "binding/adhealingbind.h"
#include "cache/adcachebind.h"
#include "cache/vexocache.h"
#include "discovery/netstate.h"
#include "kq/samloader.h"
#include "kq/samloader_log.h"
#include "kq/samloader_marker.h"
#include "kq/samreader.h"
#include "localacct/apu_list.h"
#include "localacct/handler.h"
#include "objecthelper/extschema.h"
#include "objecthelper/sam_hooks.h"
#include "objecthelper/user_object_helper.h"
#include "objecthelper/zonehier.h"
#include "runtime/error_util.h"
#include "runtime/file_util.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"
#include <sys/stat.h>
#include "wire/dn.h"
#include "wire/sid.h"

namespace vexo::sam {

Mutex loaderMutex;
int activeLoaders = 0;
bool storeReloaded = false;

namespace {

// The thread running the active load, under loaderMutex. A query made by
// the load itself (a look-up that asks the store) may come back here: it
// skips instead of waiting for its own thread.
pthread_t loadingThread{};

const char* const kPrestagePath = "/var/tolvenor/.prestage.success";

// Decrements the active count and wakes the waiters on every way out of a
// load that became active.
class ActiveLoad {
public:
    ActiveLoad() = default;
    ~ActiveLoad()
    {
        HeldMutex held(loaderMutex);
        --activeLoaders;
        loadingThread = pthread_t{};
        loaderMutex.broadcast();
    }
    ActiveLoad(const ActiveLoad&) = delete;
    ActiveLoad& operator=(const ActiveLoad&) = delete;
};

int64_t largestTime(ADObject& store)
{
    int64_t largest = 0;
    for (const char* name : {"_asgTime", "_roleTime", "_rightTime"}) {
        if (store.attributeExists(name, true))
            largest = std::max(largest, store[name].toInt64());
    }
    return largest;
}

std::string nameOf(ADObject& zone) { return firstValueOrEmpty(zone, "name"); }

// The scope object of a named scope below the store.
ADObject openScope(ADObject& store, const std::string& name)
{
    const std::string storeDN = store["_dn"];
    ADCacheBinding* binding = GetDomainBinding(dnToDomain(storeDN));
    const std::string filter = "(&(objectClass=msDS-AzScope)(msDS-AzScopeName=" + escapeFilterValue(name) + "))";
    ADObjectList found = binding->search(filter, storeDN, getScopeAttrs(), 1, 0, kOpsDefault, false, false);
    if (!found || found->empty()) {
        char message[512];
        std::snprintf(message, sizeof message, "Scope %s not found", name.c_str());
        throw NotFoundException(__FILE__, __LINE__, message, 0);
    }
    if (found->size() > 1) {
        std::string dns;
        for (ADObject& scope : *found)
            dns += std::string(scope["_dn"]) + ", ";
        VEXO_LOG(loaderLogger(), Logger::WARN, "%i Scope %s were found, chose the first one: %s",
                 static_cast<int>(found->size()), name.c_str(), dns.c_str());
    }
    return found->front();
}

}  // namespace

ADObject GetParentZone(ADObject& zone)
{
    ADAgent* agent = ADAgent::instance(false, false);
    if (agent == nullptr)
        throw BadDataException(__FILE__, __LINE__, "unable to find agent", 0);
    std::shared_ptr<ExtSchema> schema = ZoneHierarchy::instance().getSchema(1);
    if (!schema)
        return ADObject(static_cast<ADObjectImpl*>(nullptr));
    CacheOps ops = kOpsDefault;
    return schema->getParentZoneObject(*agent->agentDCBinding(), zone, ops);
}

bool SamLoader::openStoresInTree(std::list<StoreEntry>& stores, int64_t localTime)
{
    ZoneHierarchy& hierarchy = ZoneHierarchy::instance();
    std::shared_ptr<ExtSchema> schema = hierarchy.getSchema(1);
    if (!schema)
        throw NotFoundException(__FILE__, __LINE__, "Auth store not found", 0);
    ADObject zone = schema->getMyZoneObject();
    const bool hierarchical = hierarchy.hierarchical.load();
    if (hierarchical) {
        ADObject parent = GetParentZone(zone);
        while (!isEmptyObject(parent)) {
            StoreEntry entry;
            entry.zoneDN = std::string(parent["_dn"]);
            entry.scopes[""] = "";
            entry.zoneName = nameOf(parent);
            stores.push_back(entry);
            parent = GetParentZone(parent);
        }
        level = 2;
    } else {
        level = 1;
    }
    const std::string hostScope = loadSettingOrDefault(hierarchical ? "host" : "hostsid", "");
    StoreEntry own;
    own.zoneDN = std::string(zone["_dn"]);
    own.scopes[""] = "";
    if (!hostScope.empty())
        own.scopes[hostScope] = "";
    own.zoneName = nameOf(zone);
    stores.push_back(own);

    bool changed = false;
    for (StoreEntry& entry : stores) {
        VEXO_LOG(loaderLogger(), Logger::DEBUG, "->using store %s\n", entry.zoneDN.c_str());
        entry.store = OpenStore(entry.zoneDN, kOpsRefresh, level);
        if (localTime < largestTime(entry.store))
            changed = true;
    }
    return changed;
}

bool SamLoader::loadSam(bool force, bool reloadFromDirectory, int* status)
{
    if (!Enabled())
        return false;
    ThreadContext& context = NetworkState::threadContext();
    const int64_t localTime = GetCacheTime();
    const LoggerPtr& marker = markerLogger();
    VEXO_LOG(marker, Logger::DEBUG, "ping reloading, force=%d, reloadFromAD=%d", force ? 1 : 0,
             reloadFromDirectory ? 1 : 0);
    {
        HeldMutex held(loaderMutex);
        if (activeLoaders > 0) {
            const bool worker = context.inBackgroundRefresh;
            if (!force || worker || pthread_equal(loadingThread, pthread_self())) {
                VEXO_LOG(marker, Logger::DEBUG, "ping active loaders found: %sforce to update or bgWorker(%d) skipping.",
                         force ? "" : "not ", worker ? 1 : 0);
                if (status != nullptr)
                    *status = 1 + (force ? 2 : 0) + (reloadFromDirectory ? 4 : 0);
                return false;
            }
            VEXO_LOG(marker, Logger::DEBUG, "%s", "ping active loaders found, waiting");
            loaderMutex.wait();
            VEXO_LOG(marker, Logger::DEBUG, "%s", "ping active loaders found, done");
            if (storeReloaded || activeLoaders > 0)
                return false;
        }
        VEXO_LOG(marker, Logger::DEBUG, "%s", "ping no active loaders");
        ++activeLoaders;
        storeReloaded = false;
        loadingThread = pthread_self();
    }
    ActiveLoad active;

    const int32_t disconnects = context.disconnectCount;
    std::list<StoreEntry> stores;
    bool reload = force;
    try {
        if (openStoresInTree(stores, localTime))
            reload = true;
    } catch (const std::exception& e) {
        VEXO_LOG(loaderLogger(), Logger::ERROR, "Unable to open AzMan interfaces: %s", e.what());
        return false;
    }
    if (!reload && access(kPrestagePath, F_OK) == 0) {
        VEXO_LOG(marker, Logger::DEBUG, "%s",
                 "force a reload of kq data due to existence of pre-stage join status file.");
        reload = true;
    }
    CacheOps ops = reloadFromDirectory ? kOpsRefresh : kOpsDefault;
    ADObject searchMarker;

    const SID hostSid(loadSettingOrDefault("hostsid", ""));
    ADAgent* agent = ADAgent::instance(false, false);
    if (agent == nullptr)
        throw BadDataException(__FILE__, __LINE__, "unable to find agent", 0);
    ADObject computer = agent->find(hostSid, UserObjectHelper::attrList(), ops);
    if (isEmptyObject(computer)) {
        VEXO_LOG(loaderLogger(), Logger::ERROR, "Failed to find the the computer object with SID '%s'",
                 hostSid.toString().c_str());
        return false;
    }

    if (reload && reloadFromDirectory) {
        ops |= 0x800;
    } else {
        try {
            if (computerRolesRequireUpdate(computer, searchMarker, ops)) {
                VEXO_LOG(getDiagLogger(loaderLogger()), Logger::DIAG, "%s",
                         "There are changes in computer or computer role group objects in AD, force a reload of kq "
                         "data from AD.");
                reloadFromDirectory = true;
            } else if (!reload) {
                return false;
            }
        } catch (const std::exception& e) {
            reload = true;
            reloadFromDirectory = true;
            VEXO_LOG(loaderLogger(), Logger::INFO,
                     "Unable to determine if there's changes in computer or computer role groups objects in AD:%s. "
                     "Use load=%d, reloadFromAD=%d options to reload of kq data.",
                     e.what(), 1, 1);
        }
    }

    VEXO_LOG(marker, Logger::DEBUG, "%s", "start db load\n");
    const std::string newPath = std::string(kKQCachePath) + ".new";
    db = KQCache::Open(newPath, KQCache::READWRITE | KQCache::TRUNCATE);
    loadComputerRolesScope(stores, searchMarker, computer, &localTime, reloadFromDirectory, ops);
    commandSequence = 0;
    assignedLocalGroups.clear();
    for (StoreEntry& entry : stores) {
        loadRights(entry, &localTime, reloadFromDirectory);
        loadRoles(entry, &localTime, reloadFromDirectory);
        for (const auto& [name, group] : entry.scopes) {
            try {
                ADObject scope = name.empty() ? entry.store : openScope(entry.store, name);
                VEXO_LOG(loaderLogger(), Logger::DEBUG, "->Load kq data store:%s scope:%s\n", entry.zoneDN.c_str(),
                         name.c_str());
                loadAssignments(entry.store, scope, &localTime, reloadFromDirectory);
            } catch (const std::exception&) {
                VEXO_LOG(loaderLogger(), Logger::DEBUG, "failed to open AZ scope %s\n", name.c_str());
            }
        }
    }
    try {
        expandLocalGroup(assignedLocalGroups);
    } catch (const std::exception& e) {
        VEXO_LOG(loaderLogger(), Logger::WARN, "Failed to load local group membership due to error: %s", e.what());
    }
    loadLocalUsers();

    // Only a committed file is installed, and only once the loader's
    // connection is gone.
    const bool committed = db->close();
    db.reset();
    VEXO_LOG(marker, Logger::DEBUG, "%s", "end db load\n");
    if (!committed) {
        VEXO_LOG(loaderLogger(), Logger::WARN, "DB: %s was not committed, not installed", newPath.c_str());
        return false;
    }
    if (context.disconnectCount != disconnects) {
        VEXO_LOG(loaderLogger(), Logger::WARN, "Disconnection detected. DB: %s update fail [%i][%i]",
                 newPath.c_str(), disconnects, context.disconnectCount);
        return false;
    }
    // With the writer's synchronous=OFF nothing reached the disk yet: the
    // rename must not install a file that a power cut leaves torn.
    if (renameFileDurably(newPath, kKQCachePath) != 0) {
        VEXO_LOG(loaderLogger(), Logger::WARN, "Cannot rename DB from %s to %s errno:%d.\n", newPath.c_str(),
                 kKQCachePath, errno);
        return false;
    }
    VEXO_LOG(loaderLogger(), Logger::INFO, "DB: %s update successfully", kKQCachePath);
    {
        HeldMutex held(loaderMutex);
        storeReloaded = true;
    }
    if (!isEmptyObject(searchMarker)) {
        VEXO_LOG(loaderLogger(), Logger::DEBUG, "%s", "Caching computer role search marker!");
        if (VexoCache* cache = agent->agentDCCache())
            cache->store(searchMarker);
    } else {
        VEXO_LOG(loaderLogger(), Logger::DEBUG, "%s",
                 "Computer role search marker not available, unable to cache the search marker!");
    }
    unlink(kPrestagePath);
    return true;
}

bool ForceLoad()
{
    SamLoader loader;
    return loader.loadSam(true, false, nullptr);
}

namespace front {

void ReloadAll(bool force, bool reloadFromDirectory, int* status)
{
    SamLoader loader;
    if (loader.loadSam(force, reloadFromDirectory, status)) {
        storeLock.writeLock();
        SamReader::Reload();
        storeLock.writeUnlock();
    }
    LocalAccountHandler::instance().reload(reloadFromDirectory);
    UpdateAlwaysPermitLoginUsersFile(nullptr);
}

}  // namespace front

long GetCacheTime()
{
    int64_t recorded = 0;
    if (GetDBTime(recorded)) {
        const time_t when = static_cast<time_t>(recorded);
        VEXO_LOG(loaderLogger(), Logger::DEBUG, "read KQ DB timestamp: %s", ctimeString(&when).c_str());
        return static_cast<long>(recorded);
    }
    struct stat info {};
    if (stat(kKQCachePath, &info) != 0) {
        const int error = errno;
        if (error == ENOENT)
            VEXO_LOG(loaderLogger(), Logger::DEBUG, "Cannot stat %s(errno=%d).", kKQCachePath, error);
        else
            VEXO_LOG(loaderLogger(), Logger::INFO, "Cannot stat %s(errno=%d),assuming %s does not exist.",
                     kKQCachePath, error, kKQCachePath);
        return 0;
    }
    VEXO_LOG(loaderLogger(), Logger::DEBUG, "read kq.cache mtime as KQ DB timestamp: %s",
             ctimeString(&info.st_mtime).c_str());
    return static_cast<long>(info.st_mtime);
}

}  // namespace vexo::sam
