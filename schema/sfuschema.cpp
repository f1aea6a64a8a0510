// SFU zones: construction, the two built-in name sets and the choice of a
// set per entry, the attributes requests fetch, and the zone types.
#include "schema/sfuschema.h"

#include <cctype>

#include "adobject/entry_value.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "schema/sfuschema_names.h"

namespace vexo {

namespace {

thread_local const SFUSchema* choiceSchema = nullptr;
thread_local bool choiceR2 = false;

void putRow(ExtAttrMap& map, const std::string& key, const std::string& name)
{
    map.insert_or_assign(key, ExtAttr(name, false, false, false));
}

// The user map's keys and the two sets' names, in the order of the set.
struct NameRow {
    const char* key;
    const char* sfuName;
    const char* r2Name;
};

constexpr NameRow USER_ROWS[] = {
    {"_HomeDirectory", "msSFU30HomeDirectory", "unixHomeDirectory"},
    {"_LoginShell", "msSFU30LoginShell", "loginShell"},
    {"_GECOS", "msSFU30Gecos", "gecos"},
    {"_Uid", "msSFU30UidNumber", "uidNumber"},
    {"_Gid", "msSFU30GidNumber", "gidNumber"},
    {"_UnixName", "msSFU30Name", "uid"},
};
constexpr NameRow GROUP_ROWS[] = {
    {"_UnixName", "msSFU30Name", "cn"},
    {"_Gid", "msSFU30GidNumber", "gidNumber"},
};

SFUNameSet builtInSet(const ExtAttrMap& user, const ExtAttrMap& group, bool r2)
{
    SFUNameSet set{user, group};
    putRow(set.user, "_ShellEnabled", "_ShellEnabled");
    for (const NameRow& row : USER_ROWS)
        putRow(set.user, row.key, r2 ? row.r2Name : row.sfuName);
    for (const NameRow& row : GROUP_ROWS)
        putRow(set.group, row.key, r2 ? row.r2Name : row.sfuName);
    return set;
}

bool hasAny(ADObject& object, const char* const* names)
{
    for (const char* const* name = names; *name != nullptr; ++name) {
        if (object.attributeExists(*name, true))
            return true;
    }
    return false;
}

}  // namespace

SFUSchema::SFUSchema(int zoneVersion, const std::string& schemaName, std::string zoneDN, int zoneLevel)
    : KIVSchema(zoneVersion, SCHEMA_KIV_RFC_2307, std::move(zoneDN), zoneLevel),
      m_isR2(schemaName == SCHEMA_SFU_3_0),
      m_nisDomainAttribute(SFU_NIS_DOMAIN_ATTRIBUTE)
{
    m_zoneVersionMarkers.push_back(ZONE_VERSION_ANY);
    for (const SFUZoneRow& row : SFU_ZONE_ROWS)
        m_zoneAttributes.insert_or_assign(row.cacheName, ExtAttr(row.keyword, true, row.multiValued, false));
    m_r2Names = builtInSet(m_userAttributes, m_groupAttributes, true);
    m_sfuNames = builtInSet(m_userAttributes, m_groupAttributes, false);
    setupAttributeMaps();
}

SFUSchema::~SFUSchema() = default;

void SFUSchema::setupAttributeMaps()
{
    if (m_mappingLoaded)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    const SFUNameSet& set = m_isR2 ? m_r2Names : m_sfuNames;
    m_userAttributes = set.user;
    m_groupAttributes = set.group;
}

const SFUNameSet& SFUSchema::nameSet(bool r2) const
{
    if (m_mappingLoaded)
        return m_mappedNames;
    return r2 ? m_r2Names : m_sfuNames;
}

bool SFUSchema::isR2Object(ADObject& object)
{
    static const char* const r2Names[] = {"uidNumber", "unixHomeDirectory", "loginShell", "gecos", "gidNumber",
                                          "uid", nullptr};
    static const char* const sfuNames[] = {"msSFU30UidNumber", "msSFU30HomeDirectory", "msSFU30LoginShell",
                                           "msSFU30Gecos", "msSFU30GidNumber", "msSFU30Name", nullptr};
    const std::string forced = toLower(Props().get(SFU_FORCE_MSSFU30_KEY, ""));
    if (forced == "true" || forced == "yes" || forced == "1")
        return false;
    if (object && hasAny(object, r2Names))
        return true;
    if (object && hasAny(object, sfuNames))
        return false;
    return m_isR2;
}

std::string SFUSchema::getNisDomainAttribute()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_nisDomainAttribute;
}

void SFUSchema::addAttributes(const std::string& category, std::vector<const char*>& list)
{
    if (category == "Person")
        addUserAttributes(list);
    else if (category == "Group")
        addGroupAttributes(list);
    else if (isNisMapCategory(category))
        KIVSchema::addAttributes(category, list);
}

// The mapped names point into the mapped set, which is written once.
void SFUSchema::addUserAttributes(std::vector<const char*>& list)
{
    if (m_mappingLoaded) {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        for (const char* key : {"_UnixName", "_Uid", "_Gid", "_LoginShell", "_GECOS", "_HomeDirectory"})
            list.push_back(m_mappedNames.user.at(key).name.c_str());
        list.push_back(m_nisDomainAttribute.c_str());
        return;
    }
    for (const char* name : {"msSFU30Name", "msSFU30UidNumber", "msSFU30GidNumber", "msSFU30LoginShell",
                             "msSFU30Gecos", "msSFU30HomeDirectory", "msSFU30NisDomain", "uid", "cn", "uidNumber",
                             "gidNumber", "gecos", "loginShell", "unixHomeDirectory", "modifyTimeStamp"})
        list.push_back(name);
}

void SFUSchema::addGroupAttributes(std::vector<const char*>& list)
{
    if (m_mappingLoaded) {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        list.push_back(m_mappedNames.group.at("_Gid").name.c_str());
        list.push_back(m_mappedNames.group.at("_UnixName").name.c_str());
        list.push_back(m_nisDomainAttribute.c_str());
        return;
    }
    for (const char* name : {"msSFU30GidNumber", "msSFU30Name", "msSFU30NisDomain", "gidNumber", "modifyTimeStamp"})
        list.push_back(name);
}

std::string SFUSchema::getMemberAttribute() { return "member"; }

int SFUSchema::getExtType(ADObject& object)
{
    const std::string category = object.getCategory();
    if (category != "_zone")
        return KIVSchema::getExtType(object);
    const std::string displayName = entryValue(object, "displayName");
    if (displayName == ZONE_VERSION_9)
        return SFU_HIERARCHICAL_ZONE_TYPE;
    if (displayName == ZONE_VERSION_2)
        return SFU_CLASSIC_ZONE_TYPE;
    return 0;
}

SFUNameSetChoice::SFUNameSetChoice(const SFUSchema& schema, bool r2)
    : m_previousSchema(choiceSchema), m_previousR2(choiceR2)
{
    choiceSchema = &schema;
    choiceR2 = r2;
}

SFUNameSetChoice::~SFUNameSetChoice()
{
    choiceSchema = m_previousSchema;
    choiceR2 = m_previousR2;
}

const bool* SFUNameSetChoice::chosen(const SFUSchema& schema)
{
    return choiceSchema == &schema ? &choiceR2 : nullptr;
}

bool isAttributeDescription(const std::string& name)
{
    const std::size_t semicolon = name.find(';');
    const std::string base = name.substr(0, semicolon);
    if (base.empty() || std::isalpha(static_cast<unsigned char>(base[0])) == 0)
        return false;
    for (const char c : base) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-')
            return false;
    }
    if (semicolon == std::string::npos)
        return true;
    // Options: ";" then letters, digits and "-", none empty.
    std::size_t at = semicolon;
    while (at != std::string::npos) {
        const std::size_t next = name.find(';', at + 1);
        const std::string option = name.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        if (option.empty())
            return false;
        for (const char c : option) {
            if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-')
                return false;
        }
        at = next;
    }
    return true;
}

}  // namespace vexo
