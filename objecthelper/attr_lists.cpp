// The attribute list of each category, the union of them all, and the ids
// recorded in "_AttrHash".
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <list>
#include <new>
#include <vector>

#include "objecthelper/categories.h"
#include "objecthelper/computeroh.h"
#include "objecthelper/containeroh.h"
#include "objecthelper/extschema.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/nismap_helpers.h"
#include "objecthelper/objecthelper.h"
#include "objecthelper/sam_hooks.h"
#include "objecthelper/user_object_helper.h"
#include "runtime/no_destructor.h"

namespace vexo {

namespace {

constexpr uint32_t NO_LIST_ID = 38;
constexpr uint32_t LAST_KNOWN_ID = 36;
constexpr std::size_t UNION_RESERVE = 57;
constexpr std::size_t PLUS_SPARE = 25;

// The current union is the last array; retired ones stay to exit.
struct UnionLists {
    std::list<std::vector<const char*>> arrays;
    bool current = false;
};

UnionLists& unionLists()
{
    static NoDestructor<UnionLists> lists;
    return *lists;
}

// The extension objects' list by its address (filled by the schemas).
const char* const* extensionObjectAttrList() { return extensionObjectAttrArray(); }

struct KnownList {
    const char* const* (*list)();
    uint32_t id;
};

// In the order they are compared: the first match wins.
const KnownList KNOWN_LISTS[] = {
    {&baseAttrList, 27},
    {&minimalAttrList, 30},
    {&UserObjectHelper::attrList, 0},
    {&GroupObjectHelper::attrList, 1},
    {&ComputerObjectHelper::attrList, 2},
    {&extensionObjectAttrList, 29},
    {&getR2ExtensionObjectAttrs, 28},
    {&getZoneObjectAttrs, 3},
    {&GroupObjectHelper::userOrGroupAttrList, 4},
    {&UserObjectHelper::userOrComputerAttrList, 5},
    {&ContainerObjectHelper::attrList, 6},
    {&NetgroupObjectHelper::attrList, 7},
    {&ProtocolObjectHelper::attrList, 8},
    {&RpcObjectHelper::attrList, 9},
    {&HostObjectHelper::attrList, 10},
    {&EtherObjectHelper::attrList, 11},
    {&NetObjectHelper::attrList, 12},
    {&AliasObjectHelper::attrList, 13},
    {&ServiceObjectHelper::attrList, 14},
    {&AuUserObjectHelper::attrList, 15},
    {&ProfAttrObjectHelper::attrList, 16},
    {&ExecAttrObjectHelper::attrList, 17},
    {&AuthAttrObjectHelper::attrList, 18},
    {&UserAttrObjectHelper::attrList, 19},
    {&BootparamsObjectHelper::attrList, 20},
    {&NetmaskObjectHelper::attrList, 21},
    {&PrinterObjectHelper::attrList, 22},
    {&ProjectObjectHelper::attrList, 23},
    {&AutomountObjectHelper::attrList, 25},
    {&AutoMapObjectHelper::attrList, 24},
    {&allAttrList, 26},
    {&sam::getStoreAttrs, 31},
    {&sam::getApplicationAttrs, 32},
    {&sam::getOperationAttrs, 33},
    {&sam::getScopeAttrs, 34},
    {&sam::getRoleAttrs, 35},
    {&sam::getTaskAttrs, 36},
};

// The lists of rows 11 to 27, by row.
using ListFn = const char* const* (*)();
const ListFn MAP_LISTS[] = {
    &ProtocolObjectHelper::attrList,   &RpcObjectHelper::attrList,       &HostObjectHelper::attrList,
    &EtherObjectHelper::attrList,      &NetObjectHelper::attrList,       &AliasObjectHelper::attrList,
    &ServiceObjectHelper::attrList,    &AuUserObjectHelper::attrList,    &ProfAttrObjectHelper::attrList,
    &ExecAttrObjectHelper::attrList,   &AuthAttrObjectHelper::attrList,  &UserAttrObjectHelper::attrList,
    &BootparamsObjectHelper::attrList, &NetmaskObjectHelper::attrList,   &PrinterObjectHelper::attrList,
    &ProjectObjectHelper::attrList,    &AutomountObjectHelper::attrList,
};
constexpr int FIRST_MAP_ROW = 11;

uint32_t hashList(const char* const* attrs)
{
    uint32_t total = 0;
    for (std::size_t i = 0; attrs[i] != nullptr; ++i) {
        uint32_t code = 0;
        for (const char* c = attrs[i]; *c != '\0'; ++c) {
            const auto lower = static_cast<signed char>(std::tolower(static_cast<unsigned char>(*c)));
            code = code * 31U + static_cast<uint32_t>(static_cast<int32_t>(lower));
        }
        total += code;
        if (total <= LAST_KNOWN_ID)
            total += 37U;
    }
    return total;
}

}  // namespace

const char* const* attrListForCategory(const std::string& category)
{
    const int row = categoryIndex(category);
    switch (row) {
    case 0:
        return UserObjectHelper::attrList();
    case 1:
        return GroupObjectHelper::attrList();
    case 2:
        return ComputerObjectHelper::attrList();
    case 6:
        return UserObjectHelper::userOrComputerAttrList();
    case 7:
        return ContainerObjectHelper::attrList();
    case 10:
        return NetgroupObjectHelper::attrList();
    case 28:
        return AutoMapObjectHelper::attrList();
    default:
        break;
    }
    if (row >= FIRST_MAP_ROW && row < FIRST_MAP_ROW + static_cast<int>(std::size(MAP_LISTS)))
        return MAP_LISTS[row - FIRST_MAP_ROW]();
    if (row < 0) {
        if (const char* const* az = sam::getAzAttrsForClass(category))
            return az;
    }
    return baseAttrList();
}

const char* const* allAttrList()
{
    {
        Lock lock(ObjectHelper::helperMutex());
        if (unionLists().current)
            return unionLists().arrays.back().data();
    }
    // The row lists read the zone hierarchy, whose mutex is never taken
    // under the object-helper mutex: they are gathered first.
    std::vector<const char* const*> rowLists;
    rowLists.reserve(HELPER_TABLE_SIZE);
    for (int row = 0; row < HELPER_TABLE_SIZE; ++row)
        rowLists.push_back(attrListForCategory(categoryAt(row)));

    Lock lock(ObjectHelper::helperMutex());
    UnionLists& lists = unionLists();
    if (!lists.current) {
        std::vector<const char*> names;
        names.reserve(UNION_RESERVE);
        for (const char* const* list : rowLists) {
            for (std::size_t i = 0; list[i] != nullptr; ++i) {
                // By entry: equal texts of separate entries are separate names.
                if (std::find(names.begin(), names.end(), list[i]) == names.end())
                    names.push_back(list[i]);
            }
        }
        names.push_back(nullptr);
        lists.arrays.push_back(std::move(names));
        lists.current = true;
    }
    return lists.arrays.back().data();
}

uint32_t attrListId(const char* const* attrs)
{
    if (attrs == nullptr || attrs[0] == nullptr)
        return NO_LIST_ID;
    for (const KnownList& known : KNOWN_LISTS) {
        if (known.list() == attrs)
            return known.id;
    }
    return hashList(attrs);
}

const char** allAttrListPlus(const char* const* attrs)
{
    if (attrs == nullptr || attrs[0] == nullptr)
        return nullptr;
    const char* const* all = allAttrList();
    std::size_t n = 1;
    while (all[n - 1] != nullptr)
        ++n;
    std::size_t capacity = n + PLUS_SPARE;
    auto* out = static_cast<const char**>(std::calloc(capacity, sizeof(const char*)));
    if (out == nullptr)
        throw std::bad_alloc();
    std::size_t next = 0;
    for (; next + 1 < n; ++next)
        out[next] = all[next];
    for (std::size_t i = 0; attrs[i] != nullptr; ++i) {
        out[next++] = attrs[i];
        if (next >= capacity - 1) {
            auto* grown = static_cast<const char**>(std::realloc(static_cast<void*>(out), 2 * capacity * sizeof(const char*)));
            if (grown == nullptr) {
                std::free(static_cast<void*>(out));
                throw std::bad_alloc();
            }
            std::memset(static_cast<void*>(grown + capacity), 0, capacity * sizeof(const char*));
            out = grown;
            capacity *= 2;
        }
    }
    return out;
}

void resetAttrLists()
{
    {
        Lock lock(ObjectHelper::helperMutex());
        resetBaseAttrList();
        // A walker may still read the union: it is retired, never freed.
        unionLists().current = false;
    }
    GroupObjectHelper::resetAttrLists();
    UserObjectHelper::resetAttrLists();
    NisMapObjectHelper::resetAttrLists();
}

}  // namespace vexo
