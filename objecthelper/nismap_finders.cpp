// The NIS-map and netgroup finders while no zone schema holds NIS maps:
// nothing is found. Kept apart so tests can link recording finders instead.
#include "objecthelper/nismap_object_helper.h"

namespace vexo {

namespace {

ADObject nothing() { return ADObject(static_cast<ADObjectImpl*>(nullptr)); }

}  // namespace

ADObject NisMapObjectHelper::findNSSObjectByName(const std::string&, const CacheOps&) { return nothing(); }

ADObject NisMapObjectHelper::findNSSObjectByAttr(const std::string& key, const std::string& attr,
                                                 const std::string& value, const CacheOps& cacheOps)
{
    return findNSSObjectByKeyValue(key, {{attr, value}}, cacheOps);
}

ADObject ProtocolObjectHelper::findProtocolByNumber(int, const CacheOps&) { return nothing(); }

ADObject RpcObjectHelper::findRpcByNumber(int, const CacheOps&) { return nothing(); }

ADObject HostObjectHelper::findHostByName(const std::string&, const CacheOps&) { return nothing(); }

ADObject HostObjectHelper::findHostByAddr(const std::string&, const CacheOps&) { return nothing(); }

ADObject ServiceObjectHelper::findServiceByPort(int, const std::string&, const CacheOps&) { return nothing(); }

ADObject ServiceObjectHelper::findServiceByName(const std::string&, const std::string&, const CacheOps&)
{
    return nothing();
}

ADObject EtherObjectHelper::findEtherByAddr(const std::string&, const CacheOps&) { return nothing(); }

ADObject NetObjectHelper::findNetByNumber(const std::string&, const CacheOps&) { return nothing(); }

ADObject ProjectObjectHelper::findProjectById(int, const CacheOps&) { return nothing(); }

ADObjectList ExecAttrObjectHelper::findByName(const std::string&, const std::string&, const std::string&,
                                              const CacheOps&)
{
    return ADObjectList();
}

ADObjectList ExecAttrObjectHelper::findById(const std::string&, const std::string&, const std::string&,
                                            const CacheOps&)
{
    return ADObjectList();
}

ADObjectList ExecAttrObjectHelper::findByNameAndId(const std::string&, const std::string&, const std::string&,
                                                   const std::string&, const CacheOps&)
{
    return ADObjectList();
}

ADObject AutomountObjectHelper::findEntries(const std::string&, const std::string&, const CacheOps&)
{
    return nothing();
}

ADObject AutoMapObjectHelper::findMapByName(const std::string&, const CacheOps&) { return nothing(); }

ADObject NetgroupObjectHelper::findNetgroupByName(const std::string&, const CacheOps&) { return nothing(); }

ADObjectList NetgroupObjectHelper::findNetgroupsByTriple(const std::string&, const std::string&, const CacheOps&)
{
    return ADObjectList();
}

}  // namespace vexo
