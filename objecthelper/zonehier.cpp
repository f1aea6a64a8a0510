#include "objecthelper/zonehier.h"

#include "runtime/error_util.h"
#include "runtime/no_destructor.h"

namespace vexo {

ZoneHierarchy& ZoneHierarchy::instance()
{
    // Never destroyed: the helpers' exit handlers may still ask it.
    static NoDestructor<ZoneHierarchy> hierarchy;
    return *hierarchy;
}

std::shared_ptr<ExtSchema> ZoneHierarchy::getSchema(int level, Binding&) { return getSchema(level); }

std::shared_ptr<ExtSchema> ZoneHierarchy::getSchema(int level)
{
    Lock lock(mutex);
    if (level == 1 && levels.empty())
        levels.push_back(ZoneLevel{ADObject(static_cast<ADObjectImpl*>(nullptr)), std::make_shared<NullSchema>()});
    if (level < 1 || static_cast<std::size_t>(level) > levels.size() || !levels[level - 1].schema)
        throw SystemException(__FILE__, __LINE__, "Cannot load parent zones", 0);
    return levels[level - 1].schema;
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

}  // namespace vexo
