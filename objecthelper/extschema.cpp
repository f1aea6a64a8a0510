#include "objecthelper/extschema.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "adobject/entry_value.h"
#include "objecthelper/helper_loggers.h"
#include "runtime/log.h"
#include "runtime/names_directory.h"
#include "runtime/properties.h"

namespace vexo {

const char* const SCHEMA_DYNAMIC_1_0 = "Dynamic_Schema_1_0";
const char* const SCHEMA_DYNAMIC_2_0 = "Dynamic_Schema_2_0";
const char* const SCHEMA_KIV_RFC_2307 = "KIV_RFC_2307";
const char* const SCHEMA_KIV_GENERIC = "KIV_GENERIC";
const char* const SCHEMA_SFU_3_0 = "SFU_3_0";
const char* const SCHEMA_SFU_3_0V1 = "SFU_3_0V1";
const char* const SCHEMA_NULL = "NULL";
const char* const SCHEMA_NULL_AUTO = "NULL_AUTO";
const char* const ZONE_VERSION_2 = "$VexoZoneVersion2";
const char* const ZONE_VERSION_3 = "$VexoZoneVersion3";
const char* const ZONE_VERSION_4 = "$VexoZoneVersion4";
const char* const ZONE_VERSION_5 = "$VexoZoneVersion5";
const char* const ZONE_VERSION_6 = "$VexoZoneVersion6";
const char* const ZONE_VERSION_7 = "$VexoZoneVersion7";
const char* const ZONE_VERSION_9 = "$VexoZoneVersion9";
const char* const ZONE_VERSION_ANY = "$VexoZoneVersion*";
const char* const COMPUTER_ZONE_VERSION_1 = "$VexoComputerZoneVersion1";
const char* const COMPUTER_ZONE_VERSION_ANY = "$VexoComputerZoneVersion*";

namespace {

constexpr int32_t DEFAULT_PAGE_SIZE = 100;

using objecthelper_detail::schemaLogger;

// The leading decimal number of text, as strtol reads it (0 without
// digits), kept within int32.
int32_t leadingNumber(const std::string& text)
{
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// A page size of 0 would end every paged search at once, so listings
// would come back empty without an error: only a positive number counts.
int32_t configuredPageSize()
{
    const std::string text = Props().get("agentrix.paged.search.max", "");
    if (text.empty())
        return DEFAULT_PAGE_SIZE;
    const int32_t size = leadingNumber(text);
    if (size > 0)
        return size;
    VEXO_LOG(schemaLogger(), Logger::WARN, "agentrix.paged.search.max '%s' is not a positive number, using 100",
             text.c_str());
    return DEFAULT_PAGE_SIZE;
}

std::atomic<SchemaFactory> installedFactory{nullptr};

}  // namespace

uint32_t zoneFlagMask(DSObjectType type) { return type == DS_GROUP ? 1U : 0U; }

ExtSchema::ExtSchema(std::string typeName, std::string zoneDN, int32_t zoneLevel)
    : m_typeName(std::move(typeName)), m_zoneDN(std::move(zoneDN)), m_zoneLevel(zoneLevel),
      m_pagedSearchMax(configuredPageSize())
{
}

ExtSchema::~ExtSchema() = default;

void ExtSchema::init(Binding*) {}

const std::string& ExtSchema::getType() { return m_typeName; }

void ExtSchema::setZoneGuid(const std::string& guid, bool) { m_zoneGuid = guid; }

const std::string& ExtSchema::getZoneGuid() { return m_zoneGuid; }

void ExtSchema::addAttributes(const std::string&, std::vector<const char*>&) {}

bool ExtSchema::preExtendObject(ADObject&, Binding&, const CacheOps&) { return true; }

bool ExtSchema::checkAllowGroupRefresh(ADObject&) { return false; }

std::string ExtSchema::getEnumerationFilter(DSObjectType) { return std::string(); }

Binding* ExtSchema::getExtensionBinding(Binding* binding) { return binding; }

std::string ExtSchema::getMemberAttribute() { return "member"; }

void ExtSchema::getDomainsOfForeignUsers(std::set<std::string>&) {}

std::string ExtSchema::getSearchBase(Binding&) { return std::string(); }

int ExtSchema::limitSearchCount(int count) { return count; }

void ExtSchema::getCategoryFromFilter(std::string&, DSObjectType&) {}

uint32_t ExtSchema::getDomainPrefix(const SID&, const std::string&) { return UINT32_MAX; }

bool ExtSchema::supportsUnixObjects() { return true; }

std::string ExtSchema::fetchCramValue(ADObject&, const std::string&) { return std::string(); }

void ExtSchema::flushScopeMarkers() {}

bool ExtSchema::isMatchFilter(ADObject&, MatchFilter) { return true; }

bool ExtSchema::supportsLocalAccounts() { return false; }

SchemaFactory setSchemaFactory(SchemaFactory factory) noexcept { return installedFactory.exchange(factory); }

std::unique_ptr<ExtSchema> makeSchema(const std::string& name, const std::string& zoneDN, int32_t zoneLevel)
{
    const SchemaFactory factory = installedFactory.load();
    return factory != nullptr ? factory(name, zoneDN, zoneLevel) : nullptr;
}

const char* const* getZoneObjectAttrs()
{
    static const char* const names[] = {"_dn",           "name",        "uSNChanged", "canonicalName",
                                        "objectCategory", "description", "displayName", nullptr};
    return names;
}

const char** extensionObjectAttrArray() noexcept
{
    static const char* slots[EXTENSION_OBJECT_ATTR_SLOTS] = {};
    return slots;
}

}  // namespace vexo
