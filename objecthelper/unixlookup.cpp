// The generic lookups by Unix id and Unix name. They read
// the helper's own index and the cache first, then ask each zone level's
// schema, and apply the passwd/group override files.
#include <exception>

#include "adobject/entry_value.h"
#include "binding/binding.h"
#include "objecthelper/disconnected_ops.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/helper_loggers.h"
#include "objecthelper/idlookup.h"
#include "objecthelper/no_object.h"
#include "objecthelper/objecthelper.h"
#include "objecthelper/overrides.h"
#include "objecthelper/userlookup.h"
#include "objecthelper/zonehier.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

using objecthelper_detail::DISCONNECTED_OPS;
// Read, write, USN check: the fall-back lookups by directory name.
constexpr CacheOps FALLBACK_OPS = 7;

using objecthelper_detail::helperLogger;

using objecthelper_detail::noObject;

// The cached copy of an indexed object while the directory cannot be
// reached; the empty handle when there is none or it is a negative entry.
ADObject disconnectedCopy(HelperAgent* agent, const Guid& guid, const CacheOps& cacheOps,
                          const char* const* attrs)
{
    if (!agent || (cacheOps & CACHE_OPS_READ) == 0 || guid.isNull())
        return noObject();
    ADObject cached = agent->find(guid, attrs, DISCONNECTED_OPS);
    if (!hasObject(cached) || isNegativeEntry(cached))
        return noObject();
    return cached;
}

// The override fall-back by directory name.
ADObject findByDirectoryName(const std::string& category, const std::string& name)
{
    CacheOps ops = FALLBACK_OPS;
    if (category == "Person") {
        const UserADNameLookup lookup = userADNameLookup();
        return lookup ? lookup(name, ops, false, false) : noObject();
    }
    if (category == "Group") {
        const GroupADNameLookup lookup = groupADNameLookup();
        return lookup ? lookup(name, ops) : noObject();
    }
    return noObject();
}

// Asks each zone level from 0 (the computer's zone) to the deepest in
// turn; accept decides whether an answer ends the walk. A level failing
// for an unreachable directory ends it with the cached copy of the indexed
// object (subject names it in the log), else that failure is raised; any
// other failure of the library's family skips the level and is remembered
// in lastFailure. fromCache: the cached copy answered (it is final).
template <typename Ask, typename Accept>
ADObject walkZoneLevels(Ask ask, Accept accept, HelperAgent* agent, const Guid& guid, const CacheOps& cacheOps,
                        const char* const* attrs, const std::string& subject, std::exception_ptr& lastFailure,
                        bool& fromCache)
{
    fromCache = false;
    ZoneHierarchy& hierarchy = ZoneHierarchy::instance();
    const int deepest = hierarchy.getZoneLevel();
    for (int level = 0; level <= deepest; ++level) {
        const std::shared_ptr<ExtSchema> schema = hierarchy.levelSchema(level);
        if (!schema)
            continue;
        ADObject answer = noObject();
        try {
            CacheOps ops = cacheOps;
            answer = ask(*schema, ops);
        } catch (const VEXOException& error) {
            if (!isServerUnavailable(&error)) {
                lastFailure = std::current_exception();
                continue;
            }
            ADObject cached = disconnectedCopy(agent, guid, cacheOps, attrs);
            if (!hasObject(cached))
                throw;
            VEXO_LOG(helperLogger(), Logger::DEBUG, "Disconnected, return the object '%s' <GUID=%s> in cache",
                     subject.c_str(), guid.toHex().c_str());
            fromCache = true;
            return cached;
        }
        if (answer && accept(answer))
            return answer;
    }
    return noObject();
}

}  // namespace

bool hasObject(const ADObject& object)
{
    return !isEmptyObject(object);
}

bool isNegativeEntry(ADObject& object) { return object && object.attributeExists("_negativeResponse", false); }

ADObject ObjectHelper::findByUnixID(uint32_t id, const CacheOps& cacheOps)
{
    const LoggerPtr logger = helperLogger();
    const std::string& kind = category();
    VEXO_LOG(logger, Logger::TRACE, "findByUnixID: uid=%d category=%s cacheOps=0x%x", static_cast<int>(id),
             kind.c_str(), cacheOps);
    IDIndexQuery* lookup = getIDLookUp();
    if (!lookup)
        return ADObject();
    HelperAgent* agent = helperAgent();
    const char* const* attrs = attrListForCategory(kind);
    const Guid guid = lookup->indexOfId(id);
    if (agent && (cacheOps & CACHE_OPS_READ) != 0 && !guid.isNull()) {
        ADObject cached = agent->find(guid, attrs, cacheOps);
        if (hasObject(cached))
            return cached;
    }

    std::string overrideName;
    if (kind == "Person")
        overrideName = PasswdOverrideAliasById(id);
    else if (kind == "Group")
        overrideName = GroupOverrideAliasById(id);
    if (!overrideName.empty())
        VEXO_LOG(logger, Logger::DEBUG, "Object with id %u has an override name of '%s'", id, overrideName.c_str());

    std::exception_ptr lastFailure;
    bool fromCache = false;
    ADObject found = walkZoneLevels(
        [&](ExtSchema& schema, CacheOps& ops) {
            return overrideName.empty() ? schema.findByUnixID(id, kind, ops)
                                        : schema.findByUnixName(overrideName, kind, ops);
        },
        [&](ADObject& answer) {
            const uint32_t objectId = getUIntAttr(answer, kind == "Group" ? "_Gid" : "_Uid", 0);
            if (objectId == id)
                return true;
            VEXO_LOG(logger, Logger::DEBUG, "%s's UID/GID %u was changed to %u, therefore reject %s",
                     entryValue(answer, "_UnixName").c_str(), id, objectId, kind.c_str());
            return false;
        },
        agent, guid, cacheOps, attrs, std::to_string(id), lastFailure, fromCache);
    if (fromCache)
        return found;

    if (!hasObject(found) && !overrideName.empty())
        found = findByDirectoryName(kind, overrideName);
    if (!hasObject(found) && lastFailure)
        std::rethrow_exception(lastFailure);
    return found ? found : ADObject();
}

ADObject ObjectHelper::findByUnixName(const std::string& name, const CacheOps& cacheOps)
{
    const LoggerPtr logger = helperLogger();
    const std::string& kind = category();
    VEXO_LOG(logger, Logger::TRACE, "findByUnixName: name=%s category=%s, cacheOps=0x%x", name.c_str(), kind.c_str(),
             cacheOps);
    IDIndexQuery* lookup = getIDLookUp();
    if (!lookup)
        return ADObject();
    HelperAgent* agent = helperAgent();
    const char* const* attrs = attrListForCategory(kind);
    const Guid guid = lookup->indexOf(name);
    if (agent && (cacheOps & CACHE_OPS_READ) != 0 && !guid.isNull()) {
        ADObject cached = agent->find(guid, attrs, cacheOps);
        // A name differing in letter case is another Unix name.
        if (hasObject(cached) && entryValue(cached, "_UnixName") == name)
            return cached;
    }

    std::string overrideName = name;
    if (kind == "Person")
        overrideName = PasswdOverrideAlias(name);
    else if (kind == "Group")
        overrideName = GroupOverrideAlias(name);
    if (overrideName.empty()) {
        VEXO_LOG(logger, Logger::DEBUG, "User/Group '%s' is disallowed based on an override", name.c_str());
        return ADObject();
    }
    if (overrideName != name) {
        const std::string second = kind == "Person" ? PasswdOverrideAlias(overrideName)
                                                    : GroupOverrideAlias(overrideName);
        if (second != overrideName) {
            VEXO_LOG(logger, Logger::WARN,
                     "Recursion detected in passwd/group override file: %s and %s. Use samAccoutNames to guarantee "
                     "uniqueness",
                     second.c_str(), overrideName.c_str());
            return ADObject();
        }
        VEXO_LOG(logger, Logger::DEBUG, "Using override name '%s' for '%s'", overrideName.c_str(), name.c_str());
    }

    std::exception_ptr lastFailure;
    bool fromCache = false;
    ADObject found = walkZoneLevels(
        [&](ExtSchema& schema, CacheOps& ops) { return schema.findByUnixName(overrideName, kind, ops); },
        [&](ADObject& answer) {
            const std::string unixName = entryValue(answer, "_UnixName");
            if (unixName == name)
                return true;
            const std::string overridden = entryValue(answer, "_OverriddenName");
            if (toUpper(entryValue(answer, "_UnixnameOver")) == "TRUE" && overridden != name) {
                VEXO_LOG(logger, Logger::DEBUG, "Unix name %s was changed to %s, therefore reject %s", name.c_str(),
                         unixName.c_str(), kind.c_str());
                return false;
            }
            VEXO_LOG(logger, Logger::DEBUG, "Unix %s name %s was changed to %s, matches override %s, do not reject",
                     kind.c_str(), name.c_str(), unixName.c_str(), overridden.c_str());
            return true;
        },
        agent, guid, cacheOps, attrs, overrideName, lastFailure, fromCache);
    if (fromCache)
        return found;

    if (!hasObject(found) && overrideName != name)
        found = findByDirectoryName(kind, overrideName);
    if (hasObject(found) && !NssOverridingNameMatchesObj(overrideName, found)) {
        VEXO_LOG(logger, Logger::DEBUG, "reject Unix %s:  %s was changed to %s", kind.c_str(), overrideName.c_str(),
                 entryValue(found, "_UnixName").c_str());
        found = noObject();
    }
    if (!hasObject(found) && lastFailure)
        std::rethrow_exception(lastFailure);
    return found ? found : ADObject();
}

}  // namespace vexo
