// The DSObjectType table and the registered enumeration source.
#include "cache/enumeration_source.h"

#include "runtime/error_util.h"

#include <strings.h>

#include <atomic>

namespace vexo {

namespace {

struct TypeRow {
    const char* name;
    const char* cacheCategory;
    bool cacheWalk;
};

constexpr TypeRow kTypes[DS_OBJECT_TYPE_COUNT] = {
    {"Person", "Person", true},
    {"Group", "Group", true},
    {"shadow", "Person", true},
    {"<unknown>", "<unknown>", false},
    {"Computer", "Computer", false},
    {"LocalUser", "LocalUser", false},
    {"LocalGroup", "LocalGroup", false},
    {"user based alias", "Person", true},
    {"NisNetgroup", "NisNetgroup", false},
    {"IpProtocol", "IpProtocol", false},
    {"oncRpc", "oncRpc", false},
    {"ipHost", "ipHost", false},
    {"ieee802Device", "ieee802Device", false},
    {"ipNetwork", "ipNetwork", false},
    {"nisMailAlias", "nisMailAlias", false},
    {"ipService", "ipService", false},
    {"SolarisAuditUser", "SolarisAuditUser", false},
    {"SolarisProfAttr", "SolarisProfAttr", false},
    {"SolarisExecAttr", "SolarisExecAttr", false},
    {"BootableDevice", "BootableDevice", false},
    {"IpNetmask", "IpNetmask", false},
    {"sunPrinter", "sunPrinter", false},
    {"SolarisProject", "SolarisProject", false},
    {"SolarisAuthAttr", "SolarisAuthAttr", false},
    {"SolarisUserAttr", "SolarisUserAttr", false},
    {"automount", "automount", false},
    {"automountMap", "automountMap", false},
    {"any", "any", false},
};

bool inTable(int type) { return type >= 0 && type < DS_OBJECT_TYPE_COUNT; }

std::atomic<EnumerationSource*> gSource{nullptr};

}  // namespace

const char* categoryName(int type) { return inTable(type) ? kTypes[type].name : "<unknown>"; }

const char* cacheCategoryName(int type) { return inTable(type) ? kTypes[type].cacheCategory : "<unknown>"; }

bool cacheWalkPossible(int type) { return inTable(type) && kTypes[type].cacheWalk; }

DSObjectType dsObjectTypeOfCategory(const std::string& category)
{
    for (int type = 0; type < DS_OBJECT_TYPE_COUNT; ++type) {
        // 3 has no kind: its placeholder name is no category.
        if (type != DS_NONE && ::strcasecmp(kTypes[type].name, category.c_str()) == 0)
            return static_cast<DSObjectType>(type);
    }
    return DS_ANY;
}

EnumerationSource* setEnumerationSource(EnumerationSource* source) noexcept { return gSource.exchange(source); }

EnumerationSource& enumerationSource()
{
    EnumerationSource* source = gSource.load();
    if (source == nullptr)
        throw NotFoundException(__FILE__, __LINE__, "no enumeration source is registered", 1);
    return *source;
}

bool hasEnumerationSource() noexcept { return gSource.load() != nullptr; }

}  // namespace vexo
