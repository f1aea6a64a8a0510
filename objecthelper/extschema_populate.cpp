// Bulk loading of the cache: every object of one type at this zone level,
// over the pages of each domain, stored in the agent's object cache. The
// search and the position are local and released on every way out; an
// object that fails costs only itself.
#include "binding/binding.h"
#include "binding/ldapbind.h"
#include "cache/adcachebind.h"
#include "objecthelper/extschema.h"
#include "objecthelper/extschema_walk_internal.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/private_group_hook.h"
#include "objecthelper/schema_hooks.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "runtime/ulkexcept.h"

#include <optional>

namespace vexo {

namespace {

// The operations NullSchema leaves out raise this code.
constexpr int NOT_IMPLEMENTED = 1037;

// One object of the walk into the cache; with the private groups listed,
// a user whose uid is its gid brings its private group in too.
void storeObject(HelperAgent& agent, DSObjectType type, ADObject& object)
{
    if ((type == DS_USER || type == DS_SHADOW || type == DS_USER_ALIAS) &&
        Props().getBool("agentrix.iterate.private.groups", false)) {
        const uint32_t uid = getUIntAttr(object, "_Uid", 0);
        const uint32_t gid = getUIntAttr(object, "_Gid", 0);
        const GroupByGidLookup lookup = groupByGidLookup();
        if (uid == gid && lookup != nullptr)
            (void)lookup(gid, true, walk::ENUMERATION_OPS);
    }
    if (const auto store = schemaHelperHooks().storeObject.load())
        store(agent, object);
}

}  // namespace

void ExtSchema::populateCache(DSObjectType type, const std::string& term)
{
    const LoggerPtr logger = walk::schemaLogger();
    HelperAgent* agent = helperAgent();
    if (agent == nullptr) {
        VEXO_LOG(logger, Logger::DEBUG, "populateCache: no agent");
        return;
    }
    if (hasZoneFlag(type)) {
        VEXO_LOG(logger, Logger::DEBUG, "Skip populate %s at zone level %d", categoryName(type), m_zoneLevel);
        return;
    }
    const int limit = limitSearchCount(0);
    int stored = 0;
    int counted = 0;
    int index = 0;
    PagedObjectList list;
    std::optional<ADObjectListImpl::iterator> position;
    const auto nextDomain = [&] {
        list.reset();
        position.reset();
        ++index;
    };
    const std::string category = type == DS_GROUP ? "Group" : "Person";
    for (;;) {
        if (agent->agentShuttingDown())
            throw SystemException(__FILE__, __LINE__, "shutting down", 0);
        ADObject element = walk::none();
        try {
            ADCacheBinding* binding = getEnumerationBind(index, type);
            if (!list) {
                CacheOps ops = walk::POPULATE_OPS;
                list = searchObjectsOfType(type, index, term, ops, false);
                const std::string filter = getEnumerationFilter(type);
                if (!list || !list->objects || list->objects->empty()) {
                    VEXO_LOG(logger, Logger::DEBUG, "No unix %ss in domain %d.  Search: %s", categoryName(type),
                             index, filter.c_str());
                    nextDomain();
                    continue;
                }
                VEXO_LOG(logger, Logger::DEBUG, "Search:%s, Items: %d", filter.c_str(),
                         static_cast<int>(list->objects->size()));
            }
            if (!position)
                position = list->objects->begin();
            else
                ++*position;
            if (*position == list->objects->end()) {
                if (list->lastPage || binding == nullptr) {
                    nextDomain();
                    continue;
                }
                binding->nextPage(list, walk::ENUMERATION_OPS);
                if (!list->objects || list->objects->empty()) {
                    nextDomain();
                    continue;
                }
                position = list->objects->begin();
            }
            element = **position;
        } catch (const DomainNotFoundException&) {
            if (type == DS_GROUP) {
                VEXO_LOG(logger, Logger::DEBUG, "populateCache: %d zone groups", stored);
                Props().put("agentrix.zone.group.count", std::to_string(stored));
            }
            return;
        } catch (const VEXOException& error) {
            const auto* base = dynamic_cast<const BaseException*>(&error);
            if (base != nullptr && base->rc() == NOT_IMPLEMENTED) {
                VEXO_LOG(logger, Logger::INFO, "Populate Cache: Object iteration (%s): (%s)", categoryName(type),
                         error.what());
                return;
            }
            if (isServerUnavailable(&error)) {
                VEXO_LOG(logger, Logger::INFO, "populate cache(%s) error '%s' -- giving up immediately",
                         categoryName(type), error.what());
                throw;
            }
            VEXO_LOG(logger, Logger::WARN, "populate cache(%s) error '%s' -- moving to next domain",
                     categoryName(type), error.what());
            nextDomain();
            continue;
        }

        try {
            ADObject object = getEnumerationObject(element, category, walk::ENUMERATION_OPS);
            if (isEmptyObject(object))
                continue;
            ++stored;
            storeObject(*agent, type, object);
            if (limit > 0 && ++counted >= limit)
                return;
        } catch (const VEXOException&) {
        }
    }
}

}  // namespace vexo
