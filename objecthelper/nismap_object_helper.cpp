// The NIS-map family's identities, ages and lists; lookups that find nothing
// until the zone schema's NIS maps land.
#include "objecthelper/nismap_object_helper.h"

#include <list>
#include <map>
#include <vector>

#include "objecthelper/containeroh.h"
#include "runtime/no_destructor.h"

namespace vexo {

namespace {

// Per custom category: the arrays of every generation, the current last.
struct MapLists {
    std::list<std::vector<const char*>> arrays;
    bool current = false;
};

std::map<std::string, MapLists>& mapLists()
{
    static NoDestructor<std::map<std::string, MapLists>> lists;
    return *lists;
}

}  // namespace

NisMapObjectHelper::NisMapObjectHelper(std::string objectClass, std::string mapName, int extensionType,
                                       bool caseSensitiveKeys)
    : m_objectClass(std::move(objectClass)), m_mapName(std::move(mapName)), m_extensionType(extensionType),
      m_caseSensitiveKeys(caseSensitiveKeys)
{
}

int NisMapObjectHelper::getExpirationTime() { return expireAgeWithSuffix("." + m_mapName); }

int NisMapObjectHelper::getRefreshTime() { return refreshAgeWithSuffix("." + m_mapName); }

ADObjectList NisMapObjectHelper::findNSSObjectsByKeyValue(const std::string&,
                                                          const std::map<std::string, std::string>&,
                                                          const CacheOps&)
{
    return ADObjectList();
}

ADObject NisMapObjectHelper::findNSSObjectByKeyValue(const std::string& key,
                                                     const std::map<std::string, std::string>& keyValues,
                                                     const CacheOps& cacheOps)
{
    ADObjectList found = findNSSObjectsByKeyValue(key, keyValues, cacheOps);
    if (!found || found->empty())
        return ADObject(static_cast<ADObjectImpl*>(nullptr));
    return found->front();
}

ADObject NisMapObjectHelper::findNSSObjectByNameOrAlias(const std::string& value, const std::string& nameAttr,
                                                        const std::string& aliasAttr, const CacheOps& cacheOps)
{
    ADObject found = findNSSObjectByAttr("", nameAttr, value, cacheOps);
    if (found && !found.attributes().empty())
        return found;
    return findNSSObjectByAttr("", aliasAttr, value, cacheOps);
}

const char* const* NisMapObjectHelper::mapAttrList(const std::string& customCategory)
{
    // baseAttrList takes the (recursive) object-helper mutex itself.
    Lock lock(helperMutex());
    MapLists& lists = mapLists()[customCategory];
    if (!lists.current) {
        std::vector<const char*> names;
        for (const char* const* base = baseAttrList(); *base != nullptr; ++base)
            names.push_back(*base);
        addCustomAttributes(names, customCategory);
        names.push_back(nullptr);
        lists.arrays.push_back(std::move(names));
        lists.current = true;
    }
    return lists.arrays.back().data();
}

void NisMapObjectHelper::resetMapAttrList(const std::string& customCategory)
{
    Lock lock(helperMutex());
    // A walker may still read the array: it is retired, never freed.
    mapLists()[customCategory].current = false;
}

#define VEXO_NIS_MAP_DEFINE(Class, objectClass, mapName, extType, exact, custom)               \
    Class::Class() : NisMapObjectHelper(objectClass, mapName, extType, exact) {}                \
    Class& Class::instance() { return helperSingleton<Class>(); }                              \
    const char* const* Class::attrList() { return mapAttrList(custom); }                       \
    void Class::resetAttrList() { resetMapAttrList(custom); }

VEXO_NIS_MAP_DEFINE(NetgroupObjectHelper, "NisNetgroup", "netgroup", 7, true, "netgroup")
VEXO_NIS_MAP_DEFINE(ProtocolObjectHelper, "IpProtocol", "protocol", 8, true, "protocol")
VEXO_NIS_MAP_DEFINE(RpcObjectHelper, "oncRpc", "rpc", 9, true, "rpc")
VEXO_NIS_MAP_DEFINE(HostObjectHelper, "ipHost", "host", 10, false, "host")
VEXO_NIS_MAP_DEFINE(AliasObjectHelper, "nisMailAlias", "alias", 11, false, "aliases")
VEXO_NIS_MAP_DEFINE(ServiceObjectHelper, "ipService", "service", 12, true, "service")
VEXO_NIS_MAP_DEFINE(EtherObjectHelper, "ieee802Device", "ether", 13, false, "ether")
VEXO_NIS_MAP_DEFINE(NetObjectHelper, "ipNetwork", "network", 14, true, "networks")
VEXO_NIS_MAP_DEFINE(NetmaskObjectHelper, "IpNetmask", "netmask", 15, true, "netmask")
VEXO_NIS_MAP_DEFINE(ProjectObjectHelper, "SolarisProject", "project", 16, true, "project")
VEXO_NIS_MAP_DEFINE(BootparamsObjectHelper, "BootableDevice", "bootparams", 17, false, "bootparams")
VEXO_NIS_MAP_DEFINE(PrinterObjectHelper, "sunPrinter", "printer", 18, true, "printer")
VEXO_NIS_MAP_DEFINE(AuthAttrObjectHelper, "SolarisAuthAttr", "auth_attr", 19, true, "auth_attr")
VEXO_NIS_MAP_DEFINE(ProfAttrObjectHelper, "SolarisProfAttr", "prof_attr", 20, true, "prof_attr")
VEXO_NIS_MAP_DEFINE(UserAttrObjectHelper, "SolarisUserAttr", "user_attr", 21, true, "user_attr")
VEXO_NIS_MAP_DEFINE(ExecAttrObjectHelper, "SolarisExecAttr", "exec_attr", 22, true, "exec_attr")
VEXO_NIS_MAP_DEFINE(AuUserObjectHelper, "SolarisAuditUser", "audit_user", 23, true, "audit_user")
VEXO_NIS_MAP_DEFINE(AutomountObjectHelper, "automount", "automount", 24, true, "automount")

#undef VEXO_NIS_MAP_DEFINE

AutoMapObjectHelper::AutoMapObjectHelper() : NisMapObjectHelper("automountMap", "automountMap", 25, true) {}

AutoMapObjectHelper& AutoMapObjectHelper::instance() { return helperSingleton<AutoMapObjectHelper>(); }

const char* const* AutoMapObjectHelper::attrList() { return ContainerObjectHelper::attrList(); }

void AutoMapObjectHelper::resetAttrList() {}

}  // namespace vexo
