// The NIS-map helpers (hosts, services, ... automount maps) and the netgroup
// helper: each map's identity, ages (".<map>" keys) and attribute list. For
// now their lookups find nothing: the map lookups answer a null handle and
// the list lookups an empty list, until the zone schema's NIS maps land
// (those bodies are in nismap_finders.cpp, alone, so tests can put recording
// finders in their place).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "objecthelper/objecthelper.h"

namespace vexo {

class NisMapObjectHelper : public ObjectHelper {
public:
    NisMapObjectHelper(std::string objectClass, std::string mapName, int extensionType, bool caseSensitiveKeys);

    const std::string& objectClass() const noexcept { return m_objectClass; }
    const std::string& mapName() const noexcept { return m_mapName; }
    int extensionType() const noexcept { return m_extensionType; }
    bool caseSensitiveKeys() const noexcept { return m_caseSensitiveKeys; }

    int getExpirationTime() override;
    int getRefreshTime() override;

    virtual ADObject findNSSObjectByName(const std::string& key, const CacheOps& cacheOps);
    virtual ADObjectList findNSSObjectsByKeyValue(const std::string& key,
                                                  const std::map<std::string, std::string>& keyValues,
                                                  const CacheOps& cacheOps);
    virtual ADObject findNSSObjectByKeyValue(const std::string& key,
                                             const std::map<std::string, std::string>& keyValues,
                                             const CacheOps& cacheOps);
    virtual ADObject findNSSObjectByAttr(const std::string& key, const std::string& attr, const std::string& value,
                                         const CacheOps& cacheOps);
    virtual ADObject findNSSObjectByNameOrAlias(const std::string& value, const std::string& nameAttr,
                                                const std::string& aliasAttr, const CacheOps& cacheOps);

protected:
    // The base list then the custom names of the category; built once per
    // generation (a reset retires the array, which stays readable).
    static const char* const* mapAttrList(const std::string& customCategory);
    static void resetMapAttrList(const std::string& customCategory);

private:
    std::string m_objectClass;
    std::string m_mapName;
    int m_extensionType;
    bool m_caseSensitiveKeys;
};

// One family member: its singleton and list, then the finders of its own.
#define VEXO_NIS_MAP_HELPER(Class, ...)            \
    class Class : public NisMapObjectHelper {      \
    public:                                        \
        Class();                                   \
        static Class& instance();                  \
        static const char* const* attrList();      \
        static void resetAttrList();               \
        __VA_ARGS__                                \
    }

// The finders answer a null handle (or an empty list) when nothing matches.
VEXO_NIS_MAP_HELPER(ProtocolObjectHelper, ADObject findProtocolByNumber(int number, const CacheOps& cacheOps););
VEXO_NIS_MAP_HELPER(RpcObjectHelper, ADObject findRpcByNumber(int number, const CacheOps& cacheOps););
VEXO_NIS_MAP_HELPER(HostObjectHelper, ADObject findHostByName(const std::string& name, const CacheOps& cacheOps);
                    ADObject findHostByAddr(const std::string& address, const CacheOps& cacheOps););
VEXO_NIS_MAP_HELPER(AliasObjectHelper);
VEXO_NIS_MAP_HELPER(ServiceObjectHelper,
                    ADObject findServiceByPort(int port, const std::string& protocol, const CacheOps& cacheOps);
                    ADObject findServiceByName(const std::string& name, const std::string& protocol,
                                               const CacheOps& cacheOps););
VEXO_NIS_MAP_HELPER(EtherObjectHelper, ADObject findEtherByAddr(const std::string& address, const CacheOps& cacheOps););
VEXO_NIS_MAP_HELPER(NetObjectHelper, ADObject findNetByNumber(const std::string& network, const CacheOps& cacheOps););
VEXO_NIS_MAP_HELPER(NetmaskObjectHelper);
VEXO_NIS_MAP_HELPER(ProjectObjectHelper, ADObject findProjectById(int id, const CacheOps& cacheOps););
VEXO_NIS_MAP_HELPER(BootparamsObjectHelper);
VEXO_NIS_MAP_HELPER(PrinterObjectHelper);
VEXO_NIS_MAP_HELPER(AuthAttrObjectHelper);
VEXO_NIS_MAP_HELPER(ProfAttrObjectHelper);
VEXO_NIS_MAP_HELPER(UserAttrObjectHelper);
VEXO_NIS_MAP_HELPER(ExecAttrObjectHelper,
                    ADObjectList findByName(const std::string& name, const std::string& policy,
                                            const std::string& type, const CacheOps& cacheOps);
                    ADObjectList findById(const std::string& id, const std::string& policy, const std::string& type,
                                          const CacheOps& cacheOps);
                    ADObjectList findByNameAndId(const std::string& name, const std::string& id,
                                                 const std::string& policy, const std::string& type,
                                                 const CacheOps& cacheOps););
VEXO_NIS_MAP_HELPER(AuUserObjectHelper);
VEXO_NIS_MAP_HELPER(AutomountObjectHelper, ADObject findEntries(const std::string& mapName, const std::string& key,
                                                                const CacheOps& cacheOps););
// Its list is the container list.
VEXO_NIS_MAP_HELPER(AutoMapObjectHelper, ADObject findMapByName(const std::string& mapName, const CacheOps& cacheOps););
VEXO_NIS_MAP_HELPER(NetgroupObjectHelper,
                    ADObject findNetgroupByName(const std::string& name, const CacheOps& cacheOps);
                    ADObjectList findNetgroupsByTriple(const std::string& name, const std::string& triple,
                                                       const CacheOps& cacheOps););

#undef VEXO_NIS_MAP_HELPER

}  // namespace vexo
