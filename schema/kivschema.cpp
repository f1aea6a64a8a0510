#include "schema/kivschema.h"

#include <array>
#include <utility>

#include "adobject/entry_value.h"
#include "cache/adcachebind.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/objecthelper.h"
#include "schema/empty_object.h"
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

using schema::none;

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

const char* const* KIVSchema::getAttrsForCategory(const std::string& category)
{
    return isNisMapCategory(category) ? attrListForCategory(category) : m_extObjAttrs;
}

bool KIVSchema::matchNssValue(bool caseSensitive, const std::string& a, const std::string& b)
{
    return caseSensitive ? a == b : toLower(a) == toLower(b);
}

std::string KIVSchema::getUnixNameFilter(const std::string& name)
{
    return "(&(description=" + escapeFilterValue(name) + ")(!(CN=\\01*)))";
}

ADObject KIVSchema::findByUnixName(const std::string& name, const std::string& category, CacheOps& cacheOps)
{
    if (nisMapRow(category) == nullptr)
        return ExtSchema::findByUnixName(name, category, cacheOps);
    ADObjectList found = findListByFilter(getUnixNameFilter(name), containerName(category, 0, std::string()),
                                          getAttrsForCategory(category), cacheOps);
    for (ADObject& entry : *found) {
        if (!isInvalidNisEntry(entry))
            return entry;
    }
    return none();
}

// Standard zones keep extension objects apart from their targets and
// define zone local accounts.
bool KIVSchema::supportsExtensionObjects() { return true; }

bool KIVSchema::supportsLocalAccounts() { return true; }

}  // namespace vexo
