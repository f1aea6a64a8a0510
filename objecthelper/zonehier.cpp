#include "objecthelper/zonehier.h"

#include "adobject/entry_value.h"
#include "binding/dnhelpers.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/no_destructor.h"

namespace vexo {

ZoneHierarchy& ZoneHierarchy::instance()
{
    // Never destroyed: the helpers' exit handlers may still ask it.
    static NoDestructor<ZoneHierarchy> hierarchy;
    return *hierarchy;
}

std::shared_ptr<ExtSchema> ZoneHierarchy::getSchema(int level, Binding&) { return requireSchema(level); }

std::shared_ptr<ExtSchema> ZoneHierarchy::requireSchema(int level)
{
    std::shared_ptr<ExtSchema> schema = getSchema(level);
    if (!schema)
        throw SystemException(__FILE__, __LINE__, "Cannot load parent zones", 0);
    return schema;
}

std::shared_ptr<ExtSchema> ZoneHierarchy::getSchema(int level)
{
    Lock lock(mutex);
    if (level == 1 && levels.empty()) {
        // A host in no zone: the null schema, when the schemas are part of
        // this program; else level 1 has none.
        std::shared_ptr<ExtSchema> none = makeSchema(SCHEMA_NULL, "", 1);
        if (!none)
            return nullptr;
        levels.push_back(ZoneLevel{ADObject(static_cast<ADObjectImpl*>(nullptr)), std::move(none)});
    }
    if (level < 1 || static_cast<std::size_t>(level) > levels.size() || !levels[level - 1].schema)
        throw SystemException(__FILE__, __LINE__, "Cannot load parent zones", 0);
    return levels[level - 1].schema;
}

void ZoneHierarchy::addZoneAttributes(const std::string& category, std::vector<const char*>& list)
{
    Lock lock(mutex);
    for (const ZoneLevel& level : levels) {
        if (!level.schema)
            continue;
        std::vector<const char*> names;
        level.schema->addAttributes(category, names);
        for (const char* name : names) {
            bool held = false;
            for (const char* entry : list)
                held = held || std::string(entry) == name;
            if (!held)
                list.push_back(name);
        }
    }
}

int ZoneHierarchy::getZoneLevel(const ExtSchema* schema)
{
    Lock lock(mutex);
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (levels[i].schema.get() == schema)
            return static_cast<int>(i) + 1;
    }
    return -1;
}

int ZoneHierarchy::getZoneLevel()
{
    Lock lock(mutex);
    return levels.empty() ? 1 : static_cast<int>(levels.size());
}

std::shared_ptr<ExtSchema> ZoneHierarchy::levelSchema(int level)
{
    if (level == 1)
        return getSchema(1);
    Lock lock(mutex);
    if (level < 1 || static_cast<std::size_t>(level) > levels.size())
        return nullptr;
    return levels[level - 1].schema;
}

int ZoneHierarchy::getZoneDepth(ADObject& extension)
{
    const LoggerPtr logger = getLogger("base.zonehier");
    const std::string dn = entryValue(extension, "_dn");
    VEXO_LOG(logger, Logger::TRACE, "getZoneDepth %s, category %s", dn.c_str(), extension.getCategory().c_str());
    Lock lock(mutex);
    if (baseZone.empty()) {
        VEXO_LOG(logger, Logger::TRACE, "Auto Zone or Null zone does not have extension, returning -1 zone depth");
        return -1;
    }
    const std::string parent = getParentDN(dn);
    std::string prefix;
    for (const char* candidate : {"CN=Users,", "CN=Groups,", "CN=LocalUsers,", "CN=LocalGroups,"}) {
        if (parent.rfind(candidate, 0) == 0) {
            prefix = candidate;
            break;
        }
    }
    if (prefix.empty())
        return 1;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (!levels[i].schema)
            continue;
        if (dn.find(prefix + levels[i].schema->getZoneContainer("")) != std::string::npos) {
            VEXO_LOG(logger, Logger::TRACE, "getZoneDepth %d", static_cast<int>(i) + 1);
            return static_cast<int>(i) + 1;
        }
    }
    return -1;
}

}  // namespace vexo
