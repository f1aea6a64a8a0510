// The standard-zone schema's construction: marker words by zone version and
// the 25 attribute tables, and the extension objects' attribute list that
// every schema shares.
#include <memory>
#include <mutex>

#include "binding/binding.h"
#include "objecthelper/extattr.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/no_destructor.h"
#include "schema/kivschema.h"
#include "schema/kivschema_names.h"
#include "schema/schema_loggers.h"

namespace vexo {

namespace {

using schema::kivLogger;

void put(ExtAttrMap& table, const std::string& cacheName, const std::string& name, bool crammed,
         bool multiValued = false, bool fromTarget = false, std::unique_ptr<schemaAttrSeparator> separator = nullptr)
{
    ExtAttr row(name, crammed, multiValued, fromTarget, std::move(separator));
    table.insert_or_assign(cacheName, std::move(row));
}

// A crammed keyword row with no flags.
void keyword(ExtAttrMap& table, const std::string& cacheName, const char* name) { put(table, cacheName, name, true); }

// Each cache attribute of an extended-attribute table, by the first entry
// (in key order) that names it; into both tables, or with localOnly set
// into the second only.
void mergeUserTable(const ExtAttrTable& source, ExtAttrMap& zoneUsers, ExtAttrMap& localUsers)
{
    for (const std::string& cacheName : source.cacheNames()) {
        const std::string key = source.keyOf(cacheName);
        const ExtAttrDef& entry = source.entry(key);
        if (entry.localOnly == 0)
            put(zoneUsers, cacheName, key, true, entry.multiValued != 0);
        put(localUsers, cacheName, key, true, entry.multiValued != 0);
    }
}

void mergeGroupTable(const ExtAttrTable& source, ExtAttrMap& zoneGroups, ExtAttrMap& localGroups)
{
    const LoggerPtr logger = kivLogger();
    for (const std::string& cacheName : source.cacheNames()) {
        const std::string key = source.keyOf(cacheName);
        const ExtAttrDef& entry = source.entry(key);
        VEXO_LOG(logger, Logger::TRACE, "kivSchema: add m_groupAttributes[%s] = %s", cacheName.c_str(), key.c_str());
        put(zoneGroups, cacheName, key, true, entry.multiValued != 0);
        put(localGroups, cacheName, key, true, entry.multiValued != 0);
    }
}

}  // namespace

KIVSchema::KIVSchema(int zoneVersion, std::string typeName, std::string zoneDN, int zoneLevel)
    : ExtSchema(std::move(typeName), std::move(zoneDN), zoneLevel)
{
    setMarkers(zoneVersion);
    m_extObjAttrs = getExtensionObjectAttrs();
    fillTables(zoneVersion);
}

// Bindings that getExtensionBinding made go with the schema (m_madeBindings).
KIVSchema::~KIVSchema() = default;

void KIVSchema::setMarkers(int zoneVersion)
{
    const bool v6 = zoneVersion >= 6;
    m_computerMarker = v6 ? "$VexoComputerVersion3" : "$VexoComputerVersion2";
    m_userMarker = v6 ? "$VexoUserVersion4" : "$VexoUserVersion2";
    m_groupMarker = v6 ? "$VexoGroupVersion4" : "$VexoGroupVersion2";
    m_netgroupMarker = "$VexoNetgroupVersion1";
    m_protocolMarker = "$VexoProtocolVersion1";
    m_rpcMarker = "$VexoRpcVersion1";
    m_hostMarker = "$VexoHostVersion1";
    m_etherMarker = "$VexoEtherVersion1";
    m_networkMarker = "$VexoNetVersion1";
    m_aliasMarker = "$VexoAliasVersion1";
    m_serviceMarker = "$VexoServiceVersion1";
    m_auUserMarker = "$VexoAuUserVersion1";
    m_profAttrMarker = "$VexoProfAttrVersion1";
    m_execAttrMarker = "$VexoExecAttrVersion1";
    m_authAttrMarker = "$VexoAuthAttrVersion1";
    m_userAttrMarker = "$VexoUserAttrVersion1";
    m_bootparamsMarker = "$VexoBootparamsVersion1";
    m_printerMarker = "$VexoPrinterVersion1";
    m_projectMarker = "$VexoProjectVersion1";
    m_netmaskMarker = "$VexoNetmaskVersion1";
    m_automountMarker = "$VexoAutomountVersion1";
    m_automountMapMarker = "$VexoAutomountMapVersion1";
    m_zoneVersionMarkers.emplace_back(ZONE_VERSION_2);
    m_zoneVersionMarkers.emplace_back(ZONE_VERSION_4);
    m_zoneVersionMarkers.emplace_back(ZONE_VERSION_6);
}

void KIVSchema::fillTables(int zoneVersion)
{
    const bool v6 = zoneVersion >= 6;

    ExtAttrMap& user = m_userAttributes;
    keyword(user, "_ShellEnabled", KW_UNIX_ENABLED);
    keyword(user, "_ParentLink", KW_PARENT_LINK);
    keyword(user, "_AltKey", "altGuid");
    keyword(user, "_Upn", KW_UPN);
    keyword(user, "_Foreign", KW_FOREIGN);
    mergeUserTable(aixUserAttrTable(), m_userAttributes, m_localUserAttributes);
    mergeUserTable(hpuxUserAttrTable(), m_userAttributes, m_localUserAttributes);
    keyword(user, "_HomeDirectory", KW_HOME);
    keyword(user, "_LoginShell", KW_SHELL);
    keyword(user, "_Uid", KW_UID);
    keyword(user, "_Gid", KW_GID);
    keyword(user, "_AltPasswordHash", KW_ALT_PASSWORD_HASH);
    put(user, "_UnixName", v6 ? KW_LOGIN : "cn", v6);
    keyword(user, "_GECOS", KW_GECOS);

    ExtAttrMap& group = m_groupAttributes;
    keyword(group, "_ParentLink", KW_PARENT_LINK);
    keyword(group, "_Gid", KW_GID);
    keyword(group, "_Required", KW_REQUIRED);
    put(group, "_UnixName", v6 ? KW_LOGIN : "cn", v6);
    mergeGroupTable(aixGroupAttrTable(), m_groupAttributes, m_localGroupAttributes);

    ExtAttrMap& computer = m_computerAttributes;
    keyword(computer, "_ComputerEnabled", KW_UNIX_ENABLED);
    keyword(computer, "_Cpu", KW_CPUS);
    keyword(computer, "_ParentLink", KW_PARENT_LINK);
    keyword(computer, "_version", KW_AGENT_VERSION);
    keyword(computer, "_workflow", KW_WORKFLOW_VERSION);
    put(computer, "_PreferredSite", KW_PREFERRED_SITE, true, false, true);
    put(computer, "_SubnetSite", KW_SUBNET_SITE, true, false, true);

    ExtAttrMap& zone = m_zoneAttributes;
    keyword(zone, "_Schema", KW_SCHEMA);
    keyword(zone, "_NisDomain", KW_NISDOMAIN);
    put(zone, "_ZoneName", "name", false);
    keyword(zone, "_ZonePwSync", KW_PWSYNC);
    keyword(zone, "_UidNext", KW_UIDNEXT);
    keyword(zone, "_GidNext", KW_GIDNEXT);
    keyword(zone, "_DefaultShell", KW_DEFAULT_SHELL);
    keyword(zone, "_DefaultHome", KW_DEFAULT_HOME);
    keyword(zone, "_DefaultGid", KW_DEFAULT_GID);
    keyword(zone, "_GroupMembership", KW_GROUP_MEMBERSHIP);
    keyword(zone, "_MasterDC", KW_MASTER_DC);
    keyword(zone, "_BlockGrpInheritance", KW_BLOCK_PARENT_ZGROUP);
    keyword(zone, "_ParentLink", KW_PARENT_LINK);
    keyword(zone, "_zoneCloudURL", KW_CLOUD_URL);
    keyword(zone, "_zoneTenantID", KW_TENANT_ID);

    ExtAttrMap& localUser = m_localUserAttributes;
    keyword(localUser, "_UnixName", KW_LOGIN);
    keyword(localUser, "_Uid", KW_UID);
    keyword(localUser, "_Gid", KW_GID);
    keyword(localUser, "_HomeDirectory", KW_HOME);
    keyword(localUser, "_LoginShell", KW_SHELL);
    keyword(localUser, "_GECOS", KW_GECOS);
    keyword(localUser, "_State", KW_PROFILE_FLAG);

    ExtAttrMap& localGroup = m_localGroupAttributes;
    keyword(localGroup, "_UnixName", KW_LOGIN);
    keyword(localGroup, "_Gid", KW_GID);
    put(localGroup, "_Members", KW_MEMBER, true, true, false,
        std::make_unique<schemaAttrSeparator>(schemaAttrSeparator{",", false}));
    keyword(localGroup, "_State", KW_PROFILE_FLAG);

    put(m_netgroupAttributes, "_ngrName", "description", false);
    put(m_protocolAttributes, "_protoName", "description", false);
    put(m_rpcAttributes, "_rpcName", "description", false);
    put(m_hostAttributes, "_hostIpaddr", "description", false);
    put(m_etherAttributes, "_etherName", "description", false);
    put(m_networkAttributes, "_netName", "description", false);
    put(m_aliasAttributes, "_aliasName", "description", false);
    put(m_serviceAttributes, "_serviceName", "description", false);
    put(m_auUserAttributes, "_auUserName", "description", false);
    put(m_profAttrAttributes, "_profAttrName", "description", false);
    put(m_execAttrAttributes, "_execAttrName", "description", false);
    put(m_authAttrAttributes, "_authAttrName", "description", false);
    put(m_userAttrAttributes, "_userAttrName", "description", false);
    put(m_bootparamsAttributes, "_bootparamsName", "description", false);
    put(m_netmaskAttributes, "_netmaskName", "description", false);
    put(m_printerAttributes, "_printerName", "description", false);
    put(m_projectAttributes, "_projectName", "description", false);
    put(m_automountAttributes, "_automountKey", "description", false);
    put(m_automountAttributes, "_automountInfo", "adminDescription", false);
    put(m_automountAttributes, "_automountComment", "wWWHomePage", false);
    put(m_automountMapAttributes, "_automountMapName", "cn", false);
}

std::vector<std::pair<const char*, const ExtAttrMap*>> KIVSchema::attributeTables() const
{
    return {
        {"m_userAttributes", &m_userAttributes},
        {"m_groupAttributes", &m_groupAttributes},
        {"m_computerAttributes", &m_computerAttributes},
        {"m_zoneAttributes", &m_zoneAttributes},
        {"m_localUserAttributes", &m_localUserAttributes},
        {"m_localGroupAttributes", &m_localGroupAttributes},
        {"m_netgroupAttributes", &m_netgroupAttributes},
        {"m_protocolAttributes", &m_protocolAttributes},
        {"m_rpcAttributes", &m_rpcAttributes},
        {"m_hostAttributes", &m_hostAttributes},
        {"m_etherAttributes", &m_etherAttributes},
        {"m_networkAttributes", &m_networkAttributes},
        {"m_aliasAttributes", &m_aliasAttributes},
        {"m_serviceAttributes", &m_serviceAttributes},
        {"m_auUserAttributes", &m_auUserAttributes},
        {"m_profAttrAttributes", &m_profAttrAttributes},
        {"m_execAttrAttributes", &m_execAttrAttributes},
        {"m_authAttrAttributes", &m_authAttrAttributes},
        {"m_bootparamsAttributes", &m_bootparamsAttributes},
        {"m_netmaskAttributes", &m_netmaskAttributes},
        {"m_printerAttributes", &m_printerAttributes},
        {"m_projectAttributes", &m_projectAttributes},
        {"m_userAttrAttributes", &m_userAttrAttributes},
        {"m_automountAttributes", &m_automountAttributes},
        {"m_automountMapAttributes", &m_automountMapAttributes},
    };
}

Mutex& kivSchemaMutex()
{
    // Never destroyed: schemas may be deleted by exit handlers.
    static NoDestructor<Mutex> mutex;
    return *mutex;
}

const char* const* getExtensionObjectAttrs()
{
    static std::once_flag filled;
    const char** slots = extensionObjectAttrArray();
    std::call_once(filled, [slots] {
        const char* const names[] = {"keywords", "cn", "objectCategory", "displayName", "managedBy", "uSNChanged"};
        for (std::size_t i = 0; i < std::size(names); ++i)
            slots[i] = names[i];
        slots[std::size(names)] = nullptr;
    });
    return slots;
}

}  // namespace vexo
