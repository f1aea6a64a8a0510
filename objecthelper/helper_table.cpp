// The helper table: each category row with its helper singleton.
#include <array>
#include <atomic>

#include "objecthelper/categories.h"
#include "objecthelper/computeroh.h"
#include "objecthelper/containeroh.h"
#include "objecthelper/localacctobjecthelper.h"
#include "objecthelper/extobjecthelper.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/marker_object_helper.h"
#include "objecthelper/nismap_helpers.h"
#include "objecthelper/user_object_helper.h"
#include "runtime/no_destructor.h"

namespace vexo {

namespace {

struct HelperRow {
    std::string name;
    std::atomic<ObjectHelper*> helper{nullptr};
};

struct HelperTable {
    std::array<HelperRow, HELPER_TABLE_SIZE> rows;
};

HelperTable& helperTable()
{
    static NoDestructor<HelperTable> table;
    return *table;
}

struct RowSource {
    const char* name;
    ObjectHelper& (*helper)();
};

template <typename Helper>
ObjectHelper& helperOf()
{
    return Helper::instance();
}

const RowSource ROWS[HELPER_TABLE_SIZE] = {
    {"Person", &helperOf<UserObjectHelper>},
    {"Group", &helperOf<GroupObjectHelper>},
    {"Computer", &helperOf<ComputerObjectHelper>},
    {"_marker", &helperOf<MarkerObjectHelper>},
    {"Service-Connection-Point", &helperOf<ExtensionObjectHelper>},
    {"_zone", &helperOf<ZoneObjectHelper>},
    {"user", &helperOf<ObjectHelper>},
    {"Container", &helperOf<ContainerObjectHelper>},
    {"LocalUser", &helperOf<LocalUserObjectHelper>},
    {"LocalGroup", &helperOf<LocalGroupObjectHelper>},
    {"NisNetgroup", &helperOf<NetgroupObjectHelper>},
    {"IpProtocol", &helperOf<ProtocolObjectHelper>},
    {"oncRpc", &helperOf<RpcObjectHelper>},
    {"ipHost", &helperOf<HostObjectHelper>},
    {"ieee802Device", &helperOf<EtherObjectHelper>},
    {"ipNetwork", &helperOf<NetObjectHelper>},
    {"nisMailAlias", &helperOf<AliasObjectHelper>},
    {"ipService", &helperOf<ServiceObjectHelper>},
    {"SolarisAuditUser", &helperOf<AuUserObjectHelper>},
    {"SolarisProfAttr", &helperOf<ProfAttrObjectHelper>},
    {"SolarisExecAttr", &helperOf<ExecAttrObjectHelper>},
    {"SolarisAuthAttr", &helperOf<AuthAttrObjectHelper>},
    {"SolarisUserAttr", &helperOf<UserAttrObjectHelper>},
    {"BootableDevice", &helperOf<BootparamsObjectHelper>},
    {"IpNetmask", &helperOf<NetmaskObjectHelper>},
    {"sunPrinter", &helperOf<PrinterObjectHelper>},
    {"SolarisProject", &helperOf<ProjectObjectHelper>},
    {"automount", &helperOf<AutomountObjectHelper>},
    {"automountMap", &helperOf<AutoMapObjectHelper>},
};

bool tableFilled()
{
    return helperTable().rows[HELPER_TABLE_SIZE - 1].helper.load(std::memory_order_acquire) != nullptr;
}

}  // namespace

void initHelperTable()
{
    // The singletons are made under this (recursive) mutex too, so a fill
    // never waits on a thread that waits for the fill.
    Lock lock(ObjectHelper::helperMutex());
    HelperTable& table = helperTable();
    if (tableFilled())
        return;
    for (int i = 0; i < HELPER_TABLE_SIZE; ++i) {
        table.rows[i].name = ROWS[i].name;
        table.rows[i].helper.store(&ROWS[i].helper(), std::memory_order_release);
    }
}

ObjectHelper& helperAt(int index)
{
    if (!tableFilled())
        initHelperTable();
    return *helperTable().rows.at(static_cast<std::size_t>(index)).helper.load(std::memory_order_acquire);
}

ObjectHelper* helperForCategory(const std::string& category)
{
    const int index = categoryIndex(category);
    return index < 0 ? nullptr : &helperAt(index);
}

}  // namespace vexo
