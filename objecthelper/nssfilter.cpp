// Name-service filters answered from the cache: the object type picks the
// finder, the filter text gives its arguments.
#include "objecthelper/nssfilter.h"

#include <ldap.h>

#include <cstdlib>

#include "objecthelper/ad_object_helper.h"
#include "objecthelper/helper_loggers.h"
#include "objecthelper/nismap_helpers.h"
#include "objecthelper/user_object_helper.h"
#include "binding/ldapbind.h"
#include "runtime/log.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

// Every finder runs with the cache consulted, refreshed and written.
constexpr CacheOps FINDER_OPS = 7;

using objecthelper_detail::adLogger;

[[noreturn]] void refuse(const std::string& message, int rc)
{
    throw LDAPException(__FILE__, __LINE__, message, rc);
}

void appendFound(ADObjectList& answer, const ADObject& found)
{
    if (found)
        answer->push_back(found);
}

// Signed base-10 number at the start of text, as strtol reads it.
int decimalValue(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

// The value of the first of x and y that the filter names (a substring test,
// case ignored); which one in byX. Neither named: LDAPException 21.
std::string eitherValue(const char* x, const char* y, const std::string& filter, bool& byX)
{
    byX = containsIgnoreCase(filter, x);
    if (byX)
        return extractAttributeValue(x, filter);
    if (containsIgnoreCase(filter, y))
        return extractAttributeValue(y, filter);
    refuse(stringPrintf("Missing %s or %s in search filter: %s", x, y, filter.c_str()), LDAP_INVALID_SYNTAX);
}

// Types 9, 10, 12 and 22: the map key by name, else the map's own finder.
template <typename Helper, typename ByOther>
ADObject nameElseOther(Helper& helper, const char* nameAttr, const char* otherAttr, const std::string& filter,
                       ByOther byOther)
{
    bool byName = false;
    const std::string value = eitherValue(nameAttr, otherAttr, filter, byName);
    if (value.empty())
        return ADObject(static_cast<ADObjectImpl*>(nullptr));
    return byName ? helper.findNSSObjectByName(value, FINDER_OPS) : byOther(helper, value);
}

ADObject findNetwork(const std::string& filter)
{
    return nameElseOther(NetObjectHelper::instance(), "_netName", "_netNet", filter,
                         [](NetObjectHelper& h, const std::string& v) { return h.findNetByNumber(v, FINDER_OPS); });
}

// The filter with the first alternative of its OR cut out: the text before
// the first "|", then from the first ")" after it.
std::string secondFilter(const std::string& filter)
{
    const std::size_t bar = filter.find('|');
    const std::size_t close = filter.find(')', bar);
    return filter.substr(0, bar) + (close == std::string::npos ? std::string() : filter.substr(close));
}

ADObject findHost(const std::string& filter)
{
    HostObjectHelper& hosts = HostObjectHelper::instance();
    bool byAddress = false;
    const std::string value = eitherValue("_hostIpaddr", "_hostName", filter, byAddress);
    if (value.empty())
        return ADObject(static_cast<ADObjectImpl*>(nullptr));
    if (!byAddress)
        return hosts.findHostByName(value, FINDER_OPS);
    ADObject found = hosts.findNSSObjectByName(value, FINDER_OPS);
    if (isEmptyObject(found))
        found = hosts.findHostByAddr(value, FINDER_OPS);
    return found;
}

ADObject findService(const char* category, const std::string& filter)
{
    const std::string protocol = extractAttributeValue("_serviceProto", filter);
    ServiceObjectHelper& services = ServiceObjectHelper::instance();
    const std::string name = extractAttributeValue("_serviceName", filter);
    if (!name.empty())
        return services.findServiceByName(name, protocol, FINDER_OPS);
    const std::string port = extractAttributeValue("_servicePort", filter);
    if (port.empty())
        refuse(stringPrintf("%s search filter must include either name or port number %s", category, filter.c_str()),
               LDAP_INVALID_SYNTAX);
    return services.findServiceByPort(decimalValue(port), protocol, FINDER_OPS);
}

ADObjectList findExecAttrs(const char* category, const std::string& base, const std::string& filter)
{
    const std::string policy = extractAttributeValue("_execAttrPolicy", filter);
    const std::string type = extractAttributeValue("_execAttrType", filter);
    const std::string name = extractAttributeValue("_execAttrName", filter);
    const std::string id = extractAttributeValue("_execAttrId", filter);
    if (policy.empty() || type.empty())
        refuse(stringPrintf("%s search filter must include a policy name and policy type:%s:%s", category,
                            base.c_str(), filter.c_str()),
               LDAP_INVALID_SYNTAX);
    if (name.empty() && id.empty())
        refuse(stringPrintf("%s search filter must include either exec_attr name or id:%s:%s", category,
                            base.c_str(), filter.c_str()),
               LDAP_INVALID_SYNTAX);
    ExecAttrObjectHelper& execAttrs = ExecAttrObjectHelper::instance();
    if (id.empty())
        return execAttrs.findByName(name, policy, type, FINDER_OPS);
    if (name.empty())
        return execAttrs.findById(id, policy, type, FINDER_OPS);
    return execAttrs.findByNameAndId(name, id, policy, type, FINDER_OPS);
}

void findPrinters(const std::string& filter, ADObjectList& answer)
{
    const std::string name = extractAttributeValue("_printerName", filter);
    const std::string aliases = extractAttributeValue("_printerAliases", filter);
    PrinterObjectHelper& printers = PrinterObjectHelper::instance();
    if (name.empty() && aliases.empty())
        refuse(stringPrintf("search filter %s unsupported: printer-name and printer-aliases cannot be both empty",
                            filter.c_str()),
               LDAP_NOT_SUPPORTED);
    if (name.empty()) {
        appendFound(answer, printers.findNSSObjectByAttr("", "_printerAliases", aliases, FINDER_OPS));
        return;
    }
    if (aliases.empty()) {
        appendFound(answer, printers.findNSSObjectByAttr("", "_printerName", name, FINDER_OPS));
        return;
    }
    if (filter.find('|') == std::string::npos)
        refuse(stringPrintf("search filter %s unsupported: printer search filter in OR form must contains "
                            "printer-name and printer-aliases",
                            filter.c_str()),
               LDAP_NOT_SUPPORTED);
    const ADObject byName = printers.findNSSObjectByAttr("", "_printerName", name, FINDER_OPS);
    const ADObject byAlias = printers.findNSSObjectByAttr("", "_printerAliases", aliases, FINDER_OPS);
    appendFound(answer, byName);
    if (byAlias && (!byName || byAlias.getGuid() != byName.getGuid()))
        answer->push_back(byAlias);
}

ADObject findAutomountEntry(const char* category, const std::string& base, const std::string& filter)
{
    const std::string key = extractAttributeValue("_automountKey", filter);
    std::string mapName = extractAttributeValue("_automountMapName", filter);
    if (mapName.empty()) {
        const std::string trimmed = trim(base);
        if (startsWith(trimmed, "ou", false, false))
            mapName = extractAttributeValue("ou", trimmed);
        else if (startsWith(trimmed, "cn", false, false))
            mapName = extractAttributeValue("cn", trimmed);
    }
    if (key.empty() || mapName.empty())
        refuse(stringPrintf("%s search filter must include a key and map name:%s:%s", category, base.c_str(),
                            filter.c_str()),
               LDAP_INVALID_SYNTAX);
    return AutomountObjectHelper::instance().findEntries(mapName, key, FINDER_OPS);
}

ADObject findAutomountMap(const char* category, const std::string& filter)
{
    std::string mapName = extractAttributeValue("cn", filter);
    if (mapName.empty())
        mapName = extractAttributeValue("ou", filter);
    if (mapName.empty())
        mapName = extractAttributeValue("_automountMapName", filter);
    if (mapName.empty())
        refuse(stringPrintf("%s search must include a automountMap CN or OU in: the base or filter:%s", category,
                            filter.c_str()),
               LDAP_INVALID_SYNTAX);
    return AutoMapObjectHelper::instance().findMapByName(mapName, FINDER_OPS);
}

// A finder's list as the answer; a null list counts as an empty one.
ADObjectList listAnswer(ADObjectList found) { return found ? found : ADObjectList(); }

ADObjectList answerFilter(DSObjectType type, const std::string& base, const std::string& filter)
{
    const char* category = categoryName(type);
    ADObjectList answer;
    const auto byKey = [&](NisMapObjectHelper& helper, const char* attr) {
        appendFound(answer, helper.findNSSObjectByName(extractAttributeValue(attr, filter), FINDER_OPS));
    };
    switch (type) {
    case DS_SHADOW:
        appendFound(answer, UserObjectHelper::instance().findUserByUnixName(extractAttributeValue("_UnixName", filter),
                                                                      FINDER_OPS, true));
        break;
    case DS_NETGROUP: {
        const std::string name = extractAttributeValue("_ngrName", filter);
        const std::string triple = getFilterValue("_ngrTriples", filter);
        NetgroupObjectHelper& netgroups = NetgroupObjectHelper::instance();
        if (!triple.empty())
            return listAnswer(netgroups.findNetgroupsByTriple(name, triple, FINDER_OPS));
        appendFound(answer, netgroups.findNetgroupByName(name, FINDER_OPS));
        break;
    }
    case DS_PROTOCOL:
        appendFound(answer, nameElseOther(ProtocolObjectHelper::instance(), "_protoName", "_protoNumber", filter,
                                     [](ProtocolObjectHelper& h, const std::string& v) {
                                         return h.findProtocolByNumber(decimalValue(v), FINDER_OPS);
                                     }));
        break;
    case DS_RPC:
        appendFound(answer, nameElseOther(RpcObjectHelper::instance(), "_rpcName", "_rpcNumber", filter,
                                     [](RpcObjectHelper& h, const std::string& v) {
                                         return h.findRpcByNumber(decimalValue(v), FINDER_OPS);
                                     }));
        break;
    case DS_HOST:
        appendFound(answer, findHost(filter));
        break;
    case DS_ETHER:
        appendFound(answer, nameElseOther(EtherObjectHelper::instance(), "_etherName", "_etherAddr", filter,
                                     [](EtherObjectHelper& h, const std::string& v) {
                                         return h.findEtherByAddr(v, FINDER_OPS);
                                     }));
        break;
    case DS_NETWORK: {
        ADObject found = findNetwork(filter);
        if (isEmptyObject(found) && filter.find('|') != std::string::npos) {
            const std::string second = secondFilter(filter);
            VEXO_LOG(adLogger(), Logger::DEBUG, "Trying second filter %s from %s", second.c_str(), filter.c_str());
            found = findNetwork(second);
        }
        appendFound(answer, found);
        break;
    }
    case DS_ALIAS:
        byKey(AliasObjectHelper::instance(), "_aliasName");
        break;
    case DS_SERVICE:
        appendFound(answer, findService(category, filter));
        break;
    case DS_AUDIT_USER:
        byKey(AuUserObjectHelper::instance(), "_auUserName");
        break;
    case DS_PROF_ATTR:
        byKey(ProfAttrObjectHelper::instance(), "_profAttrName");
        break;
    case DS_EXEC_ATTR:
        answer = listAnswer(findExecAttrs(category, base, filter));
        break;
    case DS_BOOTPARAMS:
        byKey(BootparamsObjectHelper::instance(), "_bootparamsName");
        break;
    case DS_NETMASK:
        byKey(NetmaskObjectHelper::instance(), "_netmaskName");
        break;
    case DS_PRINTER:
        findPrinters(filter, answer);
        break;
    case DS_PROJECT:
        appendFound(answer, nameElseOther(ProjectObjectHelper::instance(), "_projectName", "_projectProjid", filter,
                                     [](ProjectObjectHelper& h, const std::string& v) {
                                         return h.findProjectById(decimalValue(v), FINDER_OPS);
                                     }));
        break;
    case DS_AUTH_ATTR:
        byKey(AuthAttrObjectHelper::instance(), "_authAttrName");
        break;
    case DS_USER_ATTR:
        byKey(UserAttrObjectHelper::instance(), "_userAttrName");
        break;
    case DS_AUTOMOUNT:
        appendFound(answer, findAutomountEntry(category, base, filter));
        break;
    case DS_AUTOMOUNT_MAP:
        appendFound(answer, findAutomountMap(category, filter));
        break;
    default:
        refuse(stringPrintf("We don't yet handle %s search filter: %s", category, filter.c_str()),
               LDAP_NOT_SUPPORTED);
    }
    return answer;
}

}  // namespace

ADObjectList ADObjectHelper::findByFilter(DSObjectType type, const std::string& base, const std::string& filter)
{
    ADObjectList answer = answerFilter(type, base, filter);
    if (answer->empty())
        VEXO_LOG(adLogger(), Logger::DEBUG, "findByFilter %s returned no objects", filter.c_str());
    return answer;
}

}  // namespace vexo
