// The zone profile of fetched objects: each level's extension object, the
// nearest first, merged into one object in which farther levels only fill
// in inheritable attributes; then the checks of the merged identity (what
// the zone requires, uid and name clashes with nearer zones, the login-name
// limit). Channel "base.zonehier", outages on its "diag." companion.
#include <algorithm>
#include <cstring>
#include <set>

#include "adobject/entry_value.h"
#include "binding/binding.h"
#include "cache/adcachebind.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/objecthelper.h"
#include "objecthelper/zonehier.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/osport.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "wire/dn.h"

namespace vexo {

namespace {

LoggerPtr extendLogger() { return getLogger("base.zonehier"); }

// Lists the GUIDs, as hex text, of the extension objects merged into an object.
constexpr const char* kObjectExtended = "_ObjectExtended";
// Only a stem: the GUID's hex text is appended, which gives one attribute for each merged
// extension object with its "uSNChanged".
constexpr const char* kExtendedUsn = "_extendedObjUSN";

int64_t int64Or0(ADObject& object, const char* name)
{
    return object.attributeExists(name, true) ? object[name].toInt64() : 0;
}

uint32_t uintOr0(ADObject& object, const char* name)
{
    return object.attributeExists(name, true) ? object[name].toUInt() : 0;
}

// The caller's handle keeps its identity (GUID, cache, acquisition time);
// its attributes become those of replacement.
void replaceAttributes(ADObject& object, ADObject& replacement)
{
    // With both handles on the same object the copy would read and write one attribute map at
    // once.
    if (object.get() == replacement.get())
        return;
    // The names are gathered first because removing attributes while walking the map would disturb
    // the walk.
    std::vector<std::string> names;
    for (const auto& entry : object.attributes())
        names.push_back(entry.first);
    for (const std::string& name : names) {
        if (!replacement.attributeExists(name, false))
            object.removeAttribute(name);
    }
    for (const auto& [name, attribute] : replacement.attributes())
        object[name] = attribute.m_values;
}

// Where the merged identity came from: the first level holding each part.
struct IdentityLevels {
    // -1 means that no level has supplied the part yet.
    int id = -1;
    int name = -1;
};

// A nearer zone that already holds the identity rejects the object.
bool conflictsWithNearerZones(ZoneHierarchy& hierarchy, ADObject& merged, const std::string& category,
                              const IdentityLevels& found, CacheOps& cacheOps)
{
    const LoggerPtr logger = extendLogger();
    // Groups and users are compared by different numbers; a missing one reads as 0.
    const uint32_t id = uintOr0(merged, category == "Group" ? "_Gid" : "_Uid");
    const std::string name = entryValue(merged, "_UnixName");
    VEXO_LOG(logger, Logger::TRACE, "Checking for uid or unixname conflict %s", name.c_str());
    // Only zones nearer than the source of a part can clash with it. With the name from level 1
    // and the uid from level 2, level 0 is searched for both and level 1 for the uid alone. If
    // both came from level 0, or neither was found, nothing is searched.
    const int upTo = std::max(found.id, found.name);
    for (int depth = 0; depth < upTo; ++depth) {
        VEXO_LOG(logger, Logger::TRACE, "Checking for uid or unixname conflict %d", depth);
        const std::shared_ptr<ExtSchema> schema = hierarchy.levelSchema(depth);
        if (!schema)
            continue;
        try {
            // Both parts came from farther zones, so one combined lookup replaces two; its result
            // is final for this depth.
            if (depth < found.id && depth < found.name) {
                ADObject other = schema->findByUnixNameOrID(id, name, category, cacheOps);
                if (!isEmptyObject(other)) {
                    VEXO_LOG(logger, Logger::DEBUG,
                             "Rejecting %s there is a uid or unixname conflict, with the extension object %s, depth %d",
                             name.c_str(), entryValue(other, "_dn").c_str(), depth);
                    return true;
                }
                continue;
            }
            if (depth < found.name) {
                ADObject other = schema->findExtByUnixName(name, category, cacheOps);
                if (!isEmptyObject(other)) {
                    VEXO_LOG(logger, Logger::DEBUG,
                             "Rejecting %s there is a unixname conflict, with the extension object %s, depth %d",
                             name.c_str(), entryValue(other, "_dn").c_str(), depth);
                    return true;
                }
            }
            if (depth < found.id) {
                ADObject other = schema->findExtByUnixID(id, category, cacheOps);
                if (!isEmptyObject(other)) {
                    VEXO_LOG(logger, Logger::DEBUG,
                             "Rejecting %s there is a uid conflict, with the extension object %s, depth %d",
                             name.c_str(), entryValue(other, "_dn").c_str(), depth);
                    return true;
                }
            }
        } catch (const std::exception&) {
            // A lookup that cannot answer does not reject.
        }
    }
    return false;
}

// The check applies only when the property turns it on; by default a name of any length passes.
bool nameTooLong(ADObject& merged)
{
    const LoggerPtr logger = extendLogger();
    if (!Props().getBool("agentrix.user.name.max.exceed.disallow", false))
        return false;
    unsigned long limit = static_cast<unsigned long>(loginNameMax());
    VEXO_LOG(logger, Logger::DEBUG, "Disallow user name exceeds %d", static_cast<int>(limit));
    const unsigned long override =
        stringToULong(Props().get("agentrix.user.name.max.override", "0").c_str());
    // 0, also the default, keeps the system's limit. Any other number replaces it, whether larger
    // or smaller.
    if (override != 0) {
        limit = override;
        VEXO_LOG(logger, Logger::DEBUG, "login name max overridden to %d", static_cast<int>(limit));
    }
    const std::string name = entryValue(merged, "_UnixName");
    // The limit itself is still allowed: with 32, a name of 32 bytes passes and one of 33 is
    // rejected. Bytes are counted, not characters.
    if (name.size() <= limit)
        return false;
    VEXO_LOG(logger, Logger::INFO, "Rejecting %s name exceeded login name max %d", name.c_str(),
             static_cast<int>(limit));
    return true;
}

// An object extended before can bring its GUIDs along in the clone, and the walk adds them again.
// Passing them through a set leaves each once, in text order, so the value does not depend on the
// order of merging.
void sortUnique(ADObject& merged)
{
    if (!merged.attributeExists(kObjectExtended, true))
        return;
    const ADValues& values = merged[kObjectExtended].m_values;
    const std::set<std::string> guids(values.begin(), values.end());
    merged[kObjectExtended] = ADValues(guids.begin(), guids.end());
}

// The category's rules as the domain helper dispatches; without it (a
// program that caches no objects) the base helper's.
ObjectHelper& rulesFor(ADObject& object)
{
    const CategoryHelperOf lookup = categoryHelperOf();
    ObjectHelper* helper = lookup != nullptr ? lookup(object) : nullptr;
    return helper != nullptr ? *helper : ObjectHelper::instance();
}

}  // namespace

void ZoneHierarchy::extendObjectByDomain(ADObject& object, CacheOps& cacheOps)
{
    // Nothing is raised here for an object that cannot be extended: without an object, agent or
    // binding it stays as it is.
    if (isEmptyObject(object))
        return;
    HelperAgent* agent = helperAgent();
    if (agent == nullptr)
        return;
    Binding* binding = nullptr;
    try {
        binding = agent->getBinding(dnToDomain(entryValue(object, "_dn")));
    } catch (const VEXOException&) {
        // A domain whose binding cannot be had is treated like one without a binding, so the
        // domain controller's binding is tried next.
        binding = nullptr;
    }
    if (binding == nullptr)
        binding = agent->agentDCBinding();
    if (binding == nullptr)
        return;
    extendObject(object, *binding, cacheOps);
}

void ZoneHierarchy::extendObject(ADObject& object, Binding& binding, CacheOps& cacheOps)
{
    const LoggerPtr logger = extendLogger();
    // Separates failures that leave the original object from failures that may leave it half
    // changed; the handler below picks its reaction by this flag.
    bool merged = false;
    try {
        ADObject extended = fetchAndExtend(object, binding, cacheOps);
        if (!isEmptyObject(extended)) {
            // Set before the attributes are replaced, because that step can itself fail midway and
            // then needs the identity stripped.
            merged = true;
            replaceAttributes(object, extended);
            postExtendObject(object, cacheOps);
            return;
        }
        // Each empty result arrives here, a rejected or failed one as well as a missing extension.
        // Only an overlap of the two masks calls for a new read: requested 1 with applied 5
        // overlaps, requested 4 with applied 1 does not. Without an overlap the object carries
        // nothing of the requested kind to get rid of.
        if ((int64Or0(object, "_ExtensionsFilter") & int64Or0(object, "_ExtensionsApplied")) == 0)
            return;
        VEXO_LOG(logger, Logger::DEBUG, "extension object has been deleted.  Refetch original");
        auto* cacheBinding = dynamic_cast<ADCacheBinding*>(&binding);
        if (cacheBinding == nullptr)
            return;
        // The object still holds attributes of an earlier extension, so its contents are replaced
        // with those read again. The after-extension rules are not run on this result.
        ADObject fetched = cacheBinding->fetch(entryValue(object, "_dn"), attrListForCategory(object.getCategory()),
                                               "(objectclass=*)", CacheOps(0), false);
        if (fetched)
            replaceAttributes(object, fetched);
    } catch (const std::exception& error) {
        // Past the merge the object may hold part of an identity: it fails
        // closed.
        if (merged)
            stripZoneIdentity(object, error.what());
        else
            VEXO_LOG(logger, Logger::DEBUG, "Failed to load extended data for %s: %s",
                     entryValue(object, "_dn").c_str(), error.what());
    }
}

// Walks the levels from the nearest outwards, collecting in one copy what each level's extension
// supplies, then checks the merged identity. The caller's handle does not receive the merge;
// extendObject copies the result over. Each way of ending without a usable profile gives the empty
// handle, so the caller cannot tell a missing extension from a rejection or an error.
ADObject ZoneHierarchy::fetchAndExtend(ADObject& object, Binding& binding, CacheOps& cacheOps)
{
    const LoggerPtr logger = extendLogger();
    const ADObject none(static_cast<ADObjectImpl*>(nullptr));
    try {
        const int64_t requested = int64Or0(object, "_ExtensionsFilter");
        // Starts as the requested kind and is filled in from the first extension found when the
        // request is 0. The original request is kept apart because the checks at the end depend on
        // it.
        int64_t kind = requested;
        VEXO_LOG(logger, Logger::DEBUG, "fetchAndExtend: %s", entryValue(object, "sAMAccountName").c_str());
        const std::string category = object.getCategory();
        ObjectHelper& helper = rulesFor(object);
        ADObject working = object.clone();
        // Inheritable values left from an earlier extension would otherwise look as if the nearest
        // level had supplied them and would keep farther levels from filling them in.
        helper.removeInheritableAttrs(working);
        ADObject merged(static_cast<ADObjectImpl*>(nullptr));
        IdentityLevels found;
        const bool inherits = helper.hasInheritableAttrs();
        const char* idName = category == "Group" ? "_Gid" : "_Uid";

        const bool computer = category == "Computer";
        // A computer is looked up at level 1 only. Other objects are walked up to the topmost
        // level.
        const int last = computer ? 1 : getZoneLevel();
        for (int level = computer ? 1 : 0; level <= last; ++level) {
            const std::shared_ptr<ExtSchema> schema = levelSchema(level);
            if (!schema) {
                VEXO_LOG(logger, Logger::DEBUG, "fetchAndExtend, no schema at level %d", level);
                continue;
            }
            try {
                VEXO_LOG(logger, Logger::DEBUG, "fetchAndExtend zone level %d", level);
                if (!schema->preExtendObject(object, binding, cacheOps))
                    continue;
                ADObject extension = schema->fetchExtension(object, binding, cacheOps);
                if (isEmptyObject(extension))
                    continue;
                VEXO_LOG(logger, Logger::DEBUG, "fetchAndExtend found extension : %d", level);
                // The same working copy serves each level, so it also still carries what nearer
                // levels loaded into it.
                schema->loadAttributes(extension, working);
                // Set before the clone below, so the merged object takes over the number of the
                // nearest level that extends it.
                working["_depth"] = level;
                bool complete = false;
                if (!merged)
                    merged = working.clone();
                else
                    complete = helper.mergeInheritableAttrs(merged, working);
                // Recorded once, at the first level after which the merged object has the part. If
                // level 0 supplies only the name and level 1 the uid, the name is at 0 and the id
                // at 1, and the uid is later searched for in level 0.
                if (found.id < 0 && merged.attributeExists(idName, true))
                    found.id = level;
                if (found.name < 0 && merged.attributeExists("_UnixName", true))
                    found.name = level;
                const std::string hex = extension.getGuid().toHex();
                merged[kObjectExtended].add(hex);
                merged[kExtendedUsn + hex] = entryValue(extension, "uSNChanged");
                if (!merged.attributeExists("_depth", true))
                    merged["_depth"] = level;
                if (kind == 0)
                    kind = schema->getExtType(extension);
                // Stops once the helper reports the merge complete. A category without inheritable
                // attributes needs nothing from farther zones and stops at its first extension.
                if (complete || !inherits)
                    break;
            } catch (const std::exception& error) {
                // Only an unreachable server lets the walk go on to the next level; any other
                // error leaves the loop and ends in the empty handle.
                if (!isServerUnavailable(&error))
                    throw;
                VEXO_LOG(getDiagLogger(logger), Logger::DIAG,
                         "Extension object cannot be found in zone level %d: %s. Continue to look up ..... ", level,
                         error.what());
            }
        }

        if (isEmptyObject(merged)) {
            VEXO_LOG(logger, Logger::DEBUG, "Missing extension object for %s", entryValue(object, "_dn").c_str());
            return none;
        }
        // Tested after the whole walk, since a farther level may have supplied what a nearer one
        // lacks.
        if (!helper.hasRequiredAttrs(merged)) {
            VEXO_LOG(logger, Logger::DEBUG, "Missing the following required attributes for object %s:%s",
                     entryValue(object, "_dn").c_str(), helper.listMissingAttrs(merged).c_str());
            return none;
        }
        merged.removeAttribute("_AltKey");
        // Kinds add up over successive extensions: an object with 4 applied that now gets kind 1
        // ends with 5. extendObject tests these bits when a later extension comes back empty.
        merged["_ExtensionsApplied"] = kind | int64Or0(object, "_ExtensionsApplied");
        // The checks go by the requested kind, not the one filled in during the walk, so a request
        // of 0 skips them. With level 0 as the last level there is no nearer zone to clash with.
        if (last > 0 && (requested == 1 || requested == 4) && inherits) {
            // The lookups come first, and the length is looked at only when no nearer zone holds
            // the identity. Either rejection gives the same empty result as a missing extension.
            if (conflictsWithNearerZones(*this, merged, category, found, cacheOps) || nameTooLong(merged))
                return none;
        }
        sortUnique(merged);
        return merged;
    } catch (const std::exception&) {
        // Errors end here with a warning and are not raised, so extendObject sees an empty result
        // and does not count the object as merged.
        VEXO_LOG(logger, Logger::WARN, "Failed to extend object for %s", entryValue(object, "_dn").c_str());
        return none;
    }
}

}  // namespace vexo
