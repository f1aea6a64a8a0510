#include "objecthelper/containeroh.h"

#include <atomic>
#include <vector>

#include "objecthelper/zonehier.h"
#include "runtime/no_destructor.h"

namespace vexo {

namespace {

struct ContainerList {
    std::vector<const char*> names;
    // Set once the array is whole; read without the mutex.
    std::atomic<bool> built{false};
};

ContainerList& containerList()
{
    static NoDestructor<ContainerList> list;
    return *list;
}

}  // namespace

ContainerObjectHelper& ContainerObjectHelper::instance() { return helperSingleton<ContainerObjectHelper>(); }

const char* const* ContainerObjectHelper::attrList()
{
    ContainerList& list = containerList();
    if (list.built.load(std::memory_order_acquire))
        return list.names.data();
    // The hierarchy's mutex is never taken under the object-helper mutex.
    std::vector<const char*> zoneNames;
    ZoneHierarchy::instance().addZoneAttributes("Container", zoneNames);

    Lock lock(helperMutex());
    if (!list.built.load(std::memory_order_relaxed)) {
        // Built aside and published whole: a failure leaves nothing behind.
        std::vector<const char*> names;
        for (const char* const* base = baseAttrList(); *base != nullptr; ++base)
            names.push_back(*base);
        names.insert(names.end(), zoneNames.begin(), zoneNames.end());
        addCustomAttributes(names, "container");
        names.push_back(nullptr);
        list.names = std::move(names);
        list.built.store(true, std::memory_order_release);
    }
    return list.names.data();
}

int ContainerObjectHelper::getExpirationTime() { return expireAgeWithSuffix(".container"); }

int ContainerObjectHelper::getRefreshTime() { return refreshAgeWithSuffix(".container"); }

void ContainerObjectHelper::prepare(ADObject&, ADObject&, const CacheOps&) {}

ZoneObjectHelper& ZoneObjectHelper::instance() { return helperSingleton<ZoneObjectHelper>(); }

int ZoneObjectHelper::getExpirationTime() { return expireAgeWithSuffix(".zone"); }

int ZoneObjectHelper::getRefreshTime() { return refreshAgeWithSuffix(".zone"); }

void ZoneObjectHelper::prepare(ADObject& fresh, ADObject& cached, const CacheOps& cacheOps)
{
    if (fresh && fresh.attributeExists("_negativeResponse", true))
        return;
    fresh["_ExtensionsFilter"] = 26;
    {
        if (const std::shared_ptr<ExtSchema> schema = ZoneHierarchy::instance().getSchema(1))
            schema->applyExtension(fresh, fresh);
    }
    fresh.removeAttribute("_ExtensionsFilter");
    ObjectHelper::prepare(fresh, cached, cacheOps);
}

}  // namespace vexo
