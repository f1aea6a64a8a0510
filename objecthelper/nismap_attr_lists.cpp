// The NIS-map helpers' attribute lists, apart from their lookups: the
// registry's lists reach them in programs that look nothing up.
#include <list>
#include <memory>
#include <vector>

#include "objecthelper/automountobjecthelper.h"
#include "objecthelper/containeroh.h"
#include "objecthelper/nismapobjecthelper.h"
#include "objecthelper/zonehier.h"

namespace vexo {

namespace {

// Every map's list; the elements live to exit.
std::list<NisMapAttrList>& allLists()
{
    static std::list<NisMapAttrList> lists;
    return lists;
}

}  // namespace

void NisMapObjectHelper::buildAttrList(NisMapAttrList& list, const std::string& objectClass,
                                       const std::string& customCategory)
{
    {
        Lock lock(helperMutex());
        if (list.current)
            return;
    }
    // The hierarchy's mutex is never taken under the object-helper mutex.
    std::vector<const char*> schemaNames;
    if (const std::shared_ptr<ExtSchema> schema = ZoneHierarchy::instance().getSchema(1))
        schema->addAttributes(objectClass, schemaNames);

    Lock lock(helperMutex());
    if (list.current)
        return;
    std::vector<const char*> names;
    for (const char* const* base = baseAttrList(); *base != nullptr; ++base)
        names.push_back(*base);
    names.insert(names.end(), schemaNames.begin(), schemaNames.end());
    addCustomAttributes(names, customCategory);
    names.push_back(nullptr);
    list.arrays.push_back(std::move(names));
    list.current = true;
}

const char* const* NisMapObjectHelper::attrListOf(NisMapAttrList& list, const std::string& objectClass,
                                                  const std::string& customCategory)
{
    buildAttrList(list, objectClass, customCategory);
    Lock lock(helperMutex());
    return list.arrays.back().data();
}

NisMapAttrList& NisMapObjectHelper::makeList()
{
    Lock lock(helperMutex());
    return allLists().emplace_back();
}

void NisMapObjectHelper::retire(NisMapAttrList& list)
{
    Lock lock(helperMutex());
    list.current = false;
}

void NisMapObjectHelper::resetAttrLists()
{
    Lock lock(helperMutex());
    for (NisMapAttrList& list : allLists())
        list.current = false;
}

const char* const* AutoMapObjectHelper::attrList() { return ContainerObjectHelper::attrList(); }

void AutoMapObjectHelper::resetAttrList() {}

}  // namespace vexo
