// The DSObjectType table and the registered enumeration source.
#include "cache/enumeration_source.h"

#include "runtime/error_util.h"

#include <strings.h>

#include <atomic>
#include <iterator>

namespace vexo {

namespace {

// The texts are string literals, so the lookups below can hand out their pointers without a copy
// or an owner.
struct TypeRow {
    const char* name;
    const char* cacheCategory;
    bool cacheWalk;
};

// Indexed by the DSObjectType value, so the rows must stand in the enum's order. A forgotten row
// still compiles and leaves null names at the end. Type 7 is logged as "user based alias" but
// cached under "Person", like 0 and 2.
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

// Callers pass a plain int, so both ends are checked before it becomes an index: 27 is the last
// row, 28 and -1 are outside.
bool inTable(int type) { return type >= 0 && type < DS_OBJECT_TYPE_COUNT; }

// Atomic for the pointer alone; the object behind it must outlive its registration and any use of
// a reference already handed out.
std::atomic<EnumerationSource*> gSource{nullptr};

}  // namespace

const char* categoryName(int type) { return inTable(type) ? kTypes[type].name : "<unknown>"; }

const char* cacheCategoryName(int type) { return inTable(type) ? kTypes[type].cacheCategory : "<unknown>"; }

bool cacheWalkPossible(int type) { return inTable(type) && kTypes[type].cacheWalk; }

namespace {

// The way back from category to type. It has its own table because "Person" stands for three types
// in kTypes and must yield DS_USER here.
struct CategoryRow {
    const char* category;
    DSObjectType type;
};

// In the order they are compared; the NIS maps from row 5 on.
constexpr CategoryRow kCategories[] = {
    {"Person", DS_USER},
    {"Group", DS_GROUP},
    {"Computer", DS_COMPUTER},
    {"LocalUser", DS_LOCAL_USER},
    {"LocalGroup", DS_LOCAL_GROUP},
    {"NisNetgroup", DS_NETGROUP},
    {"IpProtocol", DS_PROTOCOL},
    {"oncRpc", DS_RPC},
    {"ipHost", DS_HOST},
    {"ieee802Device", DS_ETHER},
    {"ipNetwork", DS_NETWORK},
    {"nisMailAlias", DS_ALIAS},
    {"ipService", DS_SERVICE},
    {"SolarisAuditUser", DS_AUDIT_USER},
    {"SolarisProfAttr", DS_PROF_ATTR},
    {"SolarisExecAttr", DS_EXEC_ATTR},
    {"BootableDevice", DS_BOOTPARAMS},
    {"IpNetmask", DS_NETMASK},
    {"sunPrinter", DS_PRINTER},
    {"SolarisProject", DS_PROJECT},
    {"SolarisAuthAttr", DS_AUTH_ATTR},
    {"SolarisUserAttr", DS_USER_ATTR},
    {"automount", DS_AUTOMOUNT},
    {"automountMap", DS_AUTOMOUNT_MAP},
};
// The index of "NisNetgroup". A row added or removed above it must move this number too, or
// isNisMapCategory takes in a wrong category or misses one.
constexpr std::size_t kFirstNisMapRow = 5;

}  // namespace

DSObjectType getDSObjectType(const std::string& category)
{
    for (const CategoryRow& row : kCategories) {
        if (::strcasecmp(row.category, category.c_str()) == 0)
            return row.type;
    }
    // Also the result for names that only kTypes knows, such as "shadow".
    return DS_ANY;
}

bool isNisMapCategory(const std::string& category)
{
    for (std::size_t i = kFirstNisMapRow; i < std::size(kCategories); ++i) {
        // Case counts here, unlike in getDSObjectType: "iphost" gives DS_HOST there but is no NIS
        // map here.
        if (category == kCategories[i].category)
            return true;
    }
    return false;
}

// One atomic step, so the caller gets exactly the source it displaced and can put it back later.
EnumerationSource* setEnumerationSource(EnumerationSource* source) noexcept { return gSource.exchange(source); }

EnumerationSource& enumerationSource()
{
    // Loaded once, so that the null test and the dereference see the same pointer even if another
    // thread replaces the source in between.
    EnumerationSource* source = gSource.load();
    if (source == nullptr)
        throw NotFoundException(__FILE__, __LINE__, "no enumeration source is registered", 1);
    return *source;
}

bool hasEnumerationSource() noexcept { return gSource.load() != nullptr; }

}  // namespace vexo
