/*
 * Answers questions about the list of zone levels: which schema a level has, which level holds a
 * schema or an extension DN, and which attributes the levels need. Schema requests go through
 * getSchema, which makes level 1 through makeBaseLevel when the list does not reach that far; the
 * overloads differ in whether a level without a schema gives null or raises. The list is shared
 * between threads, so each access takes hierarchyMutex, and makeBaseLevel relies on its caller
 * holding it.
 */
#include "objecthelper/zonehier.h"

#include <algorithm>
#include <cstring>

#include "adobject/entry_value.h"
#include "binding/dnhelpers.h"
#include "objecthelper/helper_loggers.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/no_destructor.h"
#include "runtime/properties.h"
#include "runtime/setting.h"

namespace vexo {

namespace {

using objecthelper_detail::hierarchyLogger;

constexpr const char* kDefaultSchemaKey = "agentrix.default.schema";

// A level that is not there and, for the strict callers, a level without a schema end in this same
// exception, so a handler cannot tell the two apart.
[[noreturn]] void noSuchLevel()
{
    throw SystemException(__FILE__, __LINE__, "Cannot load parent zones", 0);
}

}  // namespace

ZoneHierarchy& ZoneHierarchy::instance()
{
    // Never destroyed: the helpers' exit handlers may still ask it.
    static NoDestructor<ZoneHierarchy> hierarchy;
    return *hierarchy;
}

ZoneHierarchy::~ZoneHierarchy() { clear(); }

std::shared_ptr<ExtSchema> ZoneHierarchy::getSchema(int level, Binding* binding)
{
    // Held through makeBaseLevel too, so two threads that both find the list short cannot each
    // append a base level.
    Lock lock(hierarchyMutex);
    if (level >= 0 && static_cast<std::size_t>(level) < levels.size())
        return levels[static_cast<std::size_t>(level)].schema;
    // Only level 1 can be made on demand; with an empty list a request for level 0 or 2 raises.
    if (level != 1)
        noSuchLevel();
    return makeBaseLevel(binding);
}

std::shared_ptr<ExtSchema> ZoneHierarchy::makeBaseLevel(Binding* binding)
{
    // The index is the zone level, so an empty level 0 must be in place before the push below can
    // land on index 1.
    if (levels.empty())
        levels.emplace_back();
    std::shared_ptr<ExtSchema> schema;
    try {
        const std::string name = loadSetting("schema");
        const std::string zone = loadSetting("zone");
        schema = makeSchema(name, "", 1);
        // The level is stored before the zone GUID is set; the handler below tells from the list's
        // size whether this push took place.
        levels.push_back(ZoneLevel{ADObject(static_cast<ADObjectImpl*>(nullptr)), schema});
        if (schema)
            schema->setZoneGuid(zone, true);
        return schema;
    } catch (const VEXOException&) {
        // More than one level means the base level was already appended. Falling through would
        // append the default schema as level 2, so the failure is passed on instead.
        if (levels.size() > 1)
            throw;
    }
    const std::string name = Props().get(kDefaultSchemaKey, SCHEMA_KIV_GENERIC);
    VEXO_LOG(hierarchyLogger(), Logger::INFO, "No pre-existing zone or schema info.  Default to %s.", name.c_str());
    schema = makeSchema(name, "", 1);
    levels.push_back(ZoneLevel{ADObject(static_cast<ADObjectImpl*>(nullptr)), schema});
    if (schema && binding != nullptr)
        schema->init(binding);
    return schema;
}

std::shared_ptr<ExtSchema> ZoneHierarchy::getSchema(int level, Binding& binding)
{
    // The address selects the pointer overload, so this does not call itself.
    std::shared_ptr<ExtSchema> schema = getSchema(level, &binding);
    if (!schema)
        noSuchLevel();
    return schema;
}

std::shared_ptr<ExtSchema> ZoneHierarchy::requireSchema(int level)
{
    std::shared_ptr<ExtSchema> schema = getSchema(level);
    if (!schema)
        noSuchLevel();
    return schema;
}

std::shared_ptr<ExtSchema> ZoneHierarchy::levelSchema(int level)
{
    // Level 1 goes through getSchema so that it is made when missing; any other index outside the
    // list gives null, which lets a walk skip it.
    if (level == 1)
        return getSchema(1);
    Lock lock(hierarchyMutex);
    if (level < 0 || static_cast<std::size_t>(level) >= levels.size())
        return nullptr;
    return levels[static_cast<std::size_t>(level)].schema;
}

void ZoneHierarchy::addZoneAttributes(const std::string& category, std::vector<const char*>& list)
{
    const LoggerPtr logger = getLogger("base.zonehier");
    Lock lock(hierarchyMutex);
    for (const ZoneLevel& level : levels) {
        if (!level.schema)
            continue;
        std::vector<const char*> names;
        level.schema->addAttributes(category, names);
        for (const char* name : names) {
            // The list holds pointers, so equal names at different addresses count as duplicates
            // only through strcmp. The pointers are stored as they are and must stay valid after
            // the local vector is gone.
            const bool held = std::any_of(list.begin(), list.end(),
                                          [name](const char* entry) { return std::strcmp(entry, name) == 0; });
            if (held)
                continue;
            list.push_back(name);
            VEXO_LOG(logger, Logger::DEBUG, "add %s attribute: %s", category.c_str(), name);
        }
    }
}

int ZoneHierarchy::getZoneLevel(const ExtSchema* schema)
{
    Lock lock(hierarchyMutex);
    // A null schema stands for no particular level and gives the topmost one, not the -1 of an
    // unknown schema.
    if (schema == nullptr)
        return static_cast<int>(levels.size()) - 1;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (levels[i].schema.get() == schema)
            return static_cast<int>(i);
    }
    return -1;
}

int ZoneHierarchy::getZoneLevel()
{
    Lock lock(hierarchyMutex);
    return static_cast<int>(levels.size()) - 1;
}

int ZoneHierarchy::getZoneDepth(ADObject& extension)
{
    const LoggerPtr logger = hierarchyLogger();
    const std::string dn = entryValue(extension, "_dn");
    VEXO_LOG(logger, Logger::TRACE, "getZoneDepth %s, category %s", dn.c_str(), extension.getCategory().c_str());
    bool noBase = false;
    {
        // The lock covers only this check and is released before the DN is taken apart.
        Lock lock(hierarchyMutex);
        noBase = isEmptyObject(baseZone);
    }
    if (noBase) {
        VEXO_LOG(logger, Logger::TRACE, "Auto Zone or Null zone does not have extension, returning -1 zone depth");
        return -1;
    }
    const std::string parent = getParentDN(dn);
    std::string prefix;
    for (const char* candidate : {"CN=Users,", "CN=Groups,", "CN=LocalUsers,", "CN=LocalGroups,"}) {
        // rfind from position 0 is a starts-with test: for "CN=bob,CN=Users,CN=Z" the parent is
        // "CN=Users,CN=Z" and the prefix becomes "CN=Users,".
        if (parent.rfind(candidate, 0) == 0) {
            prefix = candidate;
            break;
        }
    }
    if (prefix.empty())
        return 1;
    Lock lock(hierarchyMutex);
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (!levels[i].schema)
            continue;
        // The prefix is joined to the level's container, so the match needs the account container
        // directly in front of that zone. The nearest matching level wins.
        if (dn.find(prefix + levels[i].schema->getZoneContainer("")) != std::string::npos) {
            VEXO_LOG(logger, Logger::TRACE, "getZoneDepth %d", static_cast<int>(i));
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string joinSet(const std::set<std::string>& members, const std::string& separator)
{
    std::string joined;
    bool first = true;
    for (const std::string& member : members) {
        // A flag rather than a test for empty text, so an empty first member still gets its
        // separator: "" and "a" joined by "," give ",a". An empty set gives "".
        if (!first)
            joined += separator;
        joined += member;
        first = false;
    }
    return joined;
}

}  // namespace vexo
