// The local users and local groups the zones define, merged by depth (the
// nearest zone wins) and kept in the agent's cache under a search marker
// per list. A list is rebuilt only when its marker is missing, expired or
// incomplete, or a zone's local-account container changed after it.
// Channel "base.zonehier".
#include <algorithm>

#include "adobject/entry_value.h"
#include "cache/adcachebind.h"
#include "cache/vexocache.h"
#include "objecthelper/containeroh.h"
#include "objecthelper/localacctobjecthelper.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/local_accounts.h"
#include "objecthelper/zonehier.h"
#include "runtime/error_util.h"
#include "runtime/log.h"

namespace vexo {

namespace {

LoggerPtr localLogger() { return getLogger("base.zonehier"); }

constexpr CacheOps kLocalSearchBit = 0x200;
constexpr CacheOps kPageOps = 7;
constexpr int kKeptState = 3;

// One list: its type, category and helper.
struct LocalList {
    DSObjectType type;
    const char* category;
    ObjectHelper& helper;
    void (*make)(ADObject&);
};

void makeLocalUser(ADObject& profile) { LocalUserObjectHelper::instance().makeLocalAccountObject(profile); }
void makeLocalGroup(ADObject& profile) { LocalGroupObjectHelper::instance().makeLocalAccountObject(profile); }

int intOr0(ADObject& object, const char* name)
{
    return object.attributeExists(name, true) ? object[name].toInt() : 0;
}

}  // namespace

bool ZoneHierarchy::populateLocalAccounts(bool reloadFromAD)
{
    if (!hierarchical)
        return false;
    const LoggerPtr logger = localLogger();
    VEXO_LOG(logger, Logger::DEBUG, "start populating local accounts, initial reloadFromAD=%d", reloadFromAD ? 1 : 0);
    HelperAgent* agent = helperAgent();
    VexoCache* cache = agent != nullptr ? agent->agentDCCache() : nullptr;
    bool result = false;
    const LocalList lists[] = {
        {DS_LOCAL_USER, "LocalUser", LocalUserObjectHelper::instance(), &makeLocalUser},
        {DS_LOCAL_GROUP, "LocalGroup", LocalGroupObjectHelper::instance(), &makeLocalGroup},
    };
    for (const LocalList& list : lists) {
        const std::string category = categoryName(list.type);
        const int top = getZoneLevel();
        std::vector<int64_t> containerTimes(static_cast<std::size_t>(std::max(top + 1, 0)), 0);
        int64_t markerTime = 0;
        if (!reloadFromAD) {
            ADObject marker = fetchSearchMarker(list.type);
            bool upToDate = true;
            bool incomplete = false;
            if (isEmptyObject(marker)) {
                VEXO_LOG(logger, Logger::DEBUG, "search marker %s not available", category.c_str());
                reloadFromAD = true;
            } else {
                markerTime = marker.getAcquired();
                if (ObjectHelper::mustRefresh(marker)) {
                    VEXO_LOG(logger, Logger::DEBUG, "search marker %s expired and must refresh", category.c_str());
                    reloadFromAD = true;
                } else {
                    incomplete = marker.attributeExists("_LocalAcctIncompleteResultList", true) &&
                                 marker["_LocalAcctIncompleteResultList"].toBool();
                    VEXO_LOG(logger, Logger::DEBUG, "search marker %s incomplete=%d", category.c_str(),
                             incomplete ? 1 : 0);
                    for (int level = 0; level <= top; ++level) {
                        const std::shared_ptr<ExtSchema> schema = levelSchema(level);
                        if (!schema)
                            continue;
                        if (!schema->supportsLocalAccounts()) {
                            VEXO_LOG(logger, Logger::DEBUG,
                                     "local account management skips checking last update time for %s zone (no Local "
                                     "Acct Mgmt support) at depth %d",
                                     schema->getType().c_str(), level);
                            continue;
                        }
                        const std::string containerDN = schema->containerName(category, "");
                        try {
                            ADCacheBinding* binding = schema->getEnumerationBind(0);
                            if (binding == nullptr)
                                throw NotFoundException(__FILE__, __LINE__, "no enumeration binding", 0);
                            ADObject container = binding->fetch(containerDN, getLocalAccountContainerAttrs(),
                                                                "(objectclass=*)", CacheOps(0), false);
                            if (isEmptyObject(container)) {
                                VEXO_LOG(logger, Logger::DEBUG, "container %s not found.", containerDN.c_str());
                                upToDate = false;
                                continue;
                            }
                            int64_t directoryTime = 0;
                            ParseContainerParam(container, directoryTime);
                            const int64_t time = directoryTimeToUnix(directoryTime);
                            containerTimes[static_cast<std::size_t>(level)] = time;
                            VEXO_LOG(logger, Logger::DEBUG, "depth %d:%s last update time %lld(AD time) - %lld (Unix time)",
                                     level, containerDN.c_str(), static_cast<long long>(directoryTime),
                                     static_cast<long long>(time));
                            if (markerTime < time) {
                                VEXO_LOG(logger, Logger::DEBUG, "changes detected on %s", containerDN.c_str());
                                upToDate = false;
                            }
                        } catch (const VEXOException& error) {
                            VEXO_LOG(logger, Logger::DEBUG, "unexpected exception during loading %s:%s",
                                     containerDN.c_str(), error.what());
                            VEXO_LOG(logger, Logger::DEBUG, "continue to check containers in parent zones");
                        }
                    }
                }
            }
            if (!reloadFromAD && upToDate && !incomplete) {
                VEXO_LOG(logger, Logger::DEBUG, "search marker %s is up-to-date", category.c_str());
                continue;
            }
        }

        VEXO_LOG(logger, Logger::DEBUG, "search marker %s will be re-created, reloadFromAD=%d", category.c_str(),
                 reloadFromAD ? 1 : 0);
        CacheOps accumulated = 0;
        bool incomplete = false;
        std::vector<ADObject> profiles;
        for (int level = 0; level <= top; ++level) {
            const std::shared_ptr<ExtSchema> schema = levelSchema(level);
            if (!schema)
                continue;
            if (!schema->supportsLocalAccounts()) {
                VEXO_LOG(logger, Logger::DEBUG,
                         "local account management skips %s zone (no Local Acct Mgmt support) at depth %d",
                         schema->getType().c_str(), level);
                continue;
            }
            try {
                ADCacheBinding* binding = schema->getEnumerationBind(0);
                const CacheOps levelOps =
                    DecideCacheOps(containerTimes[static_cast<std::size_t>(level)], markerTime, reloadFromAD);
                accumulated |= levelOps;
                CacheOps searchOps = levelOps | kLocalSearchBit;
                PagedObjectList page = schema->searchObjectsOfType(list.type, 0, "", searchOps, false);
                while (page && page->objects) {
                    for (ADObject& found : *page->objects) {
                        ADObject profile;
                        schema->loadAttributes(found, profile);
                        const std::string name = entryValue(profile, "_UnixName");
                        profile["_depth"] = level;
                        auto same = std::find_if(profiles.begin(), profiles.end(), [&name](ADObject& held) {
                            return entryValue(held, "_UnixName") == name;
                        });
                        if (same != profiles.end()) {
                            VEXO_LOG(logger, Logger::DEBUG, "merging %s:%s at depth %d", category.c_str(),
                                     name.c_str(), level);
                            list.helper.mergeInheritableAttrs(*same, profile);
                        } else {
                            VEXO_LOG(logger, Logger::DEBUG, "adding %s:%s at depth %d", category.c_str(),
                                     name.c_str(), level);
                            profiles.push_back(profile);
                        }
                    }
                    if (page->lastPage || binding == nullptr)
                        break;
                    binding->nextPage(page, kPageOps);
                    if (!page->objects || page->objects->empty())
                        break;
                }
            } catch (const VEXOException& error) {
                VEXO_LOG(logger, Logger::DEBUG, "unexpected exception during loading local accounts at depth %d:%s",
                         level, error.what());
                VEXO_LOG(logger, Logger::DEBUG, "continue to load local accounts for parent zones");
                incomplete = true;
            }
        }

        std::vector<ADObject> kept;
        for (ADObject& profile : profiles) {
            const std::string name = entryValue(profile, "_UnixName");
            const int state = intOr0(profile, "_State");
            if (state != kKeptState && !list.helper.hasRequiredAttrs(profile)) {
                VEXO_LOG(logger, Logger::DEBUG, "ignore incomplete %s:%s", category.c_str(), name.c_str());
                continue;
            }
            VEXO_LOG(logger, Logger::DEBUG, "profile %s:%s:%d will be put into search marker", category.c_str(),
                     name.c_str(), state);
            try {
                list.make(profile);
                if (state != kKeptState)
                    expandUserProfile(profile, accumulated);
            } catch (const NotFoundException&) {
                continue;
            } catch (const VEXOException& error) {
                VEXO_LOG(logger, Logger::DEBUG, "unexpected exception on post extending profile %s:%s:%s",
                         category.c_str(), name.c_str(), error.what());
                continue;
            }
            if (cache != nullptr)
                cache->store(profile);
            kept.push_back(profile);
        }
        updateSearchMarker(list.helper, kept, list.type, incomplete);
        result = true;
    }
    return result;
}

}  // namespace vexo
