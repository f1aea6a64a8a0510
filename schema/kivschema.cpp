#include "schema/kivschema.h"

#include <array>
#include <utility>

#include "adobject/entry_value.h"
#include "cache/adcachebind.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/objecthelper.h"
#include "schema/kivschema_maps.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/string_util.h"
#include "wire/dn.h"

namespace vexo {

namespace {

constexpr std::array<NisMapRow, 19> NIS_MAPS{{
    {"NisNetgroup", "netgroup", "$VexoNetgroupVersion1", 7, "_ngrName", &KIVSchema::parseNetgroup},
    {"IpProtocol", "protocols", "$VexoProtocolVersion1", 8, "_protoName", &KIVSchema::parseProtocol},
    {"oncRpc", "rpc", "$VexoRpcVersion1", 9, "_rpcName", &KIVSchema::parseRpc},
    {"ipHost", "hosts", "$VexoHostVersion1", 10, "_hostIpaddr", &KIVSchema::parseHost},
    {"nisMailAlias", "aliases", "$VexoAliasVersion1", 11, "_aliasName", &KIVSchema::parseAlias},
    {"ipService", "services", "$VexoServiceVersion1", 12, "_serviceName", &KIVSchema::parseService},
    {"ieee802Device", "ethers", "$VexoEtherVersion1", 13, "_etherName", &KIVSchema::parseEther},
    {"ipNetwork", "networks", "$VexoNetVersion1", 14, "_netName", &KIVSchema::parseNet},
    {"IpNetmask", "netmasks", "$VexoNetmaskVersion1", 15, "_netmaskName", &KIVSchema::parseNetmask},
    {"SolarisProject", "project", "$VexoProjectVersion1", 16, "_projectName", &KIVSchema::parseProject},
    {"BootableDevice", "bootparams", "$VexoBootparamsVersion1", 17, "_bootparamsName", &KIVSchema::parseBootparams},
    {"sunPrinter", "printers", "$VexoPrinterVersion1", 18, "_printerName", &KIVSchema::parsePrinter},
    {"SolarisAuthAttr", "auth_attr", "$VexoAuthAttrVersion1", 19, "_authAttrName", &KIVSchema::parseAuthAttr},
    {"SolarisProfAttr", "prof_attr", "$VexoProfAttrVersion1", 20, "_profAttrName", &KIVSchema::parseProfAttr},
    {"SolarisUserAttr", "user_attr", "$VexoUserAttrVersion1", 21, "_userAttrName", &KIVSchema::parseUserAttr},
    {"SolarisExecAttr", "exec_attr", "$VexoExecAttrVersion1", 22, "_execAttrName", &KIVSchema::parseExecAttr},
    {"SolarisAuditUser", "audit_user", "$VexoAuUserVersion1", 23, "_auUserName", &KIVSchema::parseAuUser},
    {"automount", "", "$VexoAutomountVersion1", 24, "", nullptr},
    {"automountMap", "", "$VexoAutomountMapVersion1", 25, "", nullptr},
}};

LoggerPtr kivLogger() { return getLogger("base.schema.kiv"); }

ADObject none() { return ADObject(static_cast<ADObjectImpl*>(nullptr)); }

// A netgroup entry of the RFC 2307 form is left as the directory has it.
bool rfc2307Netgroup(const NisMapRow& row, ADObject& target)
{
    if (std::string(row.category) != "NisNetgroup" || entryValue(target, "displayName") != "$VexoNetgroupVersion2")
        return false;
    VEXO_LOG(kivLogger(), Logger::DEBUG, "Nothing need to do for the RFC2307 nisNetgroup object: %s",
             entryValue(target, "_dn").c_str());
    return true;
}

}  // namespace

const NisMapRow* nisMapRow(const std::string& category)
{
    for (const NisMapRow& row : NIS_MAPS) {
        if (category == row.category)
            return &row;
    }
    return nullptr;
}

const NisMapRow* nisMapRowByMarker(const std::string& marker)
{
    for (const NisMapRow& row : NIS_MAPS) {
        if (marker == row.marker)
            return &row;
    }
    return nullptr;
}

ADObject KIVSchema::fetchExtension(ADObject object, Binding&, CacheOps&)
{
    if (!object || nisMapRow(object.getCategory()) == nullptr)
        return none();
    markExtensionApplied(object);
    return object;
}

void KIVSchema::addAttributes(const std::string& category, std::vector<const char*>& list)
{
    if (isNisMapCategory(category)) {
        list.push_back("description");
        list.push_back("adminDescription");
        if (category == "automount")
            list.push_back("wWWHomePage");
    } else if (category == "Container") {
        list.push_back("wbemPath");
    }
}

void KIVSchema::loadAttributes(ADObject& extension, ADObject& target)
{
    const NisMapRow* row = nisMapRow(target.getCategory());
    if (row != nullptr && row->keyAttr[0] == '\0')
        loadAutomountAttributes(extension, target, *row);
    if (row == nullptr || row->keyAttr[0] == '\0')
        return;
    const std::string key = entryValue(extension, "description");
    if (!key.empty())
        target[row->keyAttr] = key;
    if (&extension != &target && extension.attributeExists("adminDescription", true))
        target["adminDescription"] = extension["adminDescription"].m_values;
    if (row->parser != nullptr && !rfc2307Netgroup(*row, target))
        row->parser(target);
    if (!target.attributeExists("displayName", true))
        target["displayName"] = row->marker;
}

std::string KIVSchema::containerName(const std::string& category, const std::string& name)
{
    return containerName(category, 0, name);
}

std::string KIVSchema::containerName(const std::string& category, int, const std::string& mapName)
{
    const NisMapRow* row = nisMapRow(category);
    if (row == nullptr)
        throw BadDataException(__FILE__, __LINE__, "Bad category for extension object searching: " + category, 0);
    std::string base;
    if (row->container[0] != '\0')
        base = std::string("CN=") + row->container + ",CN=NisMaps," + m_zoneDN;
    else if (mapName.empty())
        base = "CN=NisMaps," + m_zoneDN;
    else
        base = automountMapDN(mapName);
    VEXO_LOG(kivLogger(), Logger::DEBUG, "Using %s for search base of %s objects", base.c_str(), category.c_str());
    return base;
}

const char* const* KIVSchema::getAttrsForCategory(const std::string& category)
{
    return isNisMapCategory(category) ? attrListForCategory(category) : m_extObjAttrs;
}

ADObjectList KIVSchema::findListByFilter(const std::string& filter, const std::string& base, const char* const* attrs,
                                         CacheOps& cacheOps)
{
    HelperAgent* agent = helperAgent();
    ADCacheBinding* binding = agent != nullptr ? agent->getBinding(dnToDomain(base)) : nullptr;
    if (binding == nullptr)
        return ADObjectList();
    ADObjectList found = binding->search(filter, base, attrs, 1, 0, cacheOps, false, false);
    return found ? found : ADObjectList();
}

std::string KIVSchema::fetchCramValue(ADObject& object, const std::string& key)
{
    if (!object || !object.attributeExists("keywords", true))
        return std::string();
    for (const std::string& pair : object["keywords"].m_values) {
        const std::size_t colon = pair.find(':');
        if (colon == std::string::npos) {
            VEXO_LOG(kivLogger(), Logger::DEBUG, "Invalid cram key-value-pair '%s', ignore it.", pair.c_str());
            continue;
        }
        if (pair.compare(0, colon, key) == 0 && colon == key.size())
            return pair.substr(colon + 1);
    }
    return std::string();
}

bool KIVSchema::matchNssValue(bool caseSensitive, const std::string& a, const std::string& b)
{
    return caseSensitive ? a == b : toLower(a) == toLower(b);
}

std::string KIVSchema::getUnixNameFilter(const std::string& name)
{
    return "(&(description=" + escapeFilterValue(name) + ")(!(CN=\\01*)))";
}

std::string KIVSchema::getAdminDescriptionFilter(const std::string& value, bool anywhere)
{
    return std::string("(&(adminDescription=") + (anywhere ? "*" : "") + escapeFilterValue(value) +
           "*)(!(CN=\\01*)))";
}

ADObject KIVSchema::findByUnixName(const std::string& name, const std::string& category, CacheOps& cacheOps)
{
    if (nisMapRow(category) == nullptr)
        return none();
    ADObjectList found = findListByFilter(getUnixNameFilter(name), containerName(category, 0, std::string()),
                                          getAttrsForCategory(category), cacheOps);
    for (ADObject& entry : *found) {
        if (!isInvalidNisEntry(entry))
            return entry;
    }
    return none();
}

ADObject KIVSchema::findByNssValue(const std::string& attr, const std::string& value, const std::string& category,
                                   CacheOps& cacheOps, bool caseSensitive)
{
    if (nisMapRow(category) == nullptr)
        return none();
    std::string filter = getAdminDescriptionFilter(value, false);
    if (!caseSensitive)
        filter = toLower(filter);
    return findByNssValueWithFilter(attr, value, filter, category, cacheOps, caseSensitive);
}

}  // namespace vexo
