// The NIS-map helpers by object class, for the helper table.
#include <array>
#include <utility>

#include "objecthelper/aliasobjecthelper.h"
#include "objecthelper/authattrobjecthelper.h"
#include "objecthelper/automountobjecthelper.h"
#include "objecthelper/auuserobjecthelper.h"
#include "objecthelper/bootparamsobjecthelper.h"
#include "objecthelper/etherobjecthelper.h"
#include "objecthelper/execattrobjecthelper.h"
#include "objecthelper/hostobjecthelper.h"
#include "objecthelper/netmaskobjecthelper.h"
#include "objecthelper/netobjecthelper.h"
#include "objecthelper/printerobjecthelper.h"
#include "objecthelper/profattrobjecthelper.h"
#include "objecthelper/projectobjecthelper.h"
#include "objecthelper/protocolobjecthelper.h"
#include "objecthelper/rpcobjecthelper.h"
#include "objecthelper/serviceobjecthelper.h"
#include "objecthelper/userattrobjecthelper.h"

namespace vexo {

namespace {

template <typename Helper>
NisMapObjectHelper& helperOf()
{
    return Helper::instance();
}

using HelperMaker = NisMapObjectHelper& (*)();

constexpr std::array<std::pair<const char*, HelperMaker>, 18> FAMILY{{
    {"IpProtocol", &helperOf<ProtocolObjectHelper>},
    {"oncRpc", &helperOf<RpcObjectHelper>},
    {"ipHost", &helperOf<HostObjectHelper>},
    {"nisMailAlias", &helperOf<AliasObjectHelper>},
    {"ipService", &helperOf<ServiceObjectHelper>},
    {"ieee802Device", &helperOf<EtherObjectHelper>},
    {"ipNetwork", &helperOf<NetObjectHelper>},
    {"IpNetmask", &helperOf<NetmaskObjectHelper>},
    {"SolarisProject", &helperOf<ProjectObjectHelper>},
    {"BootableDevice", &helperOf<BootparamsObjectHelper>},
    {"sunPrinter", &helperOf<PrinterObjectHelper>},
    {"SolarisAuthAttr", &helperOf<AuthAttrObjectHelper>},
    {"SolarisProfAttr", &helperOf<ProfAttrObjectHelper>},
    {"SolarisUserAttr", &helperOf<UserAttrObjectHelper>},
    {"SolarisExecAttr", &helperOf<ExecAttrObjectHelper>},
    {"SolarisAuditUser", &helperOf<AuUserObjectHelper>},
    {"automount", &helperOf<AutomountObjectHelper>},
    {"automountMap", &helperOf<AutoMapObjectHelper>},
}};

}  // namespace

NisMapObjectHelper* nisMapHelperFor(const std::string& objectClass)
{
    for (const auto& [name, make] : FAMILY) {
        if (objectClass == name)
            return &make();
    }
    return nullptr;
}

}  // namespace vexo
