// The category names, the object-type names and the list ids on objects.
#include "objecthelper/categories.h"

#include "runtime/string_util.h"

namespace vexo {

namespace {

// The row names, in table order (the helpers are in helper_table.cpp, so
// that a program asking only for names and lists links no index files).
const char* const ROW_NAMES[HELPER_TABLE_SIZE] = {
    "Person",          "Group",           "Computer",        "_marker",         "Service-Connection-Point",
    "_zone",           "user",            "Container",       "LocalUser",       "LocalGroup",
    "NisNetgroup",     "IpProtocol",      "oncRpc",          "ipHost",          "ieee802Device",
    "ipNetwork",       "nisMailAlias",    "ipService",       "SolarisAuditUser", "SolarisProfAttr",
    "SolarisExecAttr", "SolarisAuthAttr", "SolarisUserAttr", "BootableDevice",  "IpNetmask",
    "sunPrinter",      "SolarisProject",  "automount",       "automountMap"};

}  // namespace

int categoryIndex(const std::string& category)
{
    for (int i = 0; i < HELPER_TABLE_SIZE; ++i) {
        if (category == ROW_NAMES[i])
            return i;
    }
    return -1;
}

std::string canonicalCategory(const std::string& text)
{
    const std::string upper = toUpper(text);
    for (const char* name : ROW_NAMES) {
        if (upper.find(toUpper(name)) != std::string::npos)
            return name;
    }
    return std::string();
}

std::string categoryAt(int index) { return ROW_NAMES[static_cast<std::size_t>(index) % HELPER_TABLE_SIZE]; }

bool hasKnownAttrListId(ADObject& object)
{
    if (!object || !object.attributeExists("_AttrHash", true))
        return false;
    for (const std::string& value : object["_AttrHash"].m_values) {
        if (static_cast<uint32_t>(stringToULong(value.c_str())) <= 36)
            return true;
    }
    return false;
}

}  // namespace vexo
