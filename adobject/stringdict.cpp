#include "adobject/stringdict.h"

#include <cstdio>
#include <iostream>
#include <ostream>

#include "runtime/error_util.h"

namespace vexo {

namespace {

constexpr int CURRENT_CHECKSUM = 30498;
constexpr int OLD_CHECKSUM = 90256;
constexpr const char* SOURCE = "lrpc/stringdict";

// Position order is the code order: never sort this list.
constexpr const char* CURRENT_STRINGS[] = {
    "$VexoGroupVersion2", "$VexoGroupVersion3", "$VexoGroupVersion4", "$VexoUserVersion2", "$VexoUserVersion3", "$VexoUserVersion4",
    "/bin/bash", "/bin/csh", "/bin/ksh", "/bin/sh", "FALSE", "False",
    "Group", "Person", "Service-Connection-Point", "TRUE", "True", "_Account_locked",
    "_Admgroups", "_Admin", "_Adms", "_Aix_flags", "_AltKey", "_AltPasswordHash",
    "_AttrHash", "_Auditclasses", "_Auth1", "_Auth2", "_Capabilities", "_ComputerEnabled",
    "_Computers", "_Core", "_Core_compress", "_Core_hard", "_Core_name", "_Core_namng",
    "_Core_path", "_Core_pathname", "_Cpu", "_DCList", "_DSobjectType", "_Daemon",
    "_Data", "_Data_hard", "_Dce_export", "_DefaultGid", "_DefaultHome", "_DefaultShell",
    "_Default_roles", "_Defsl", "_Deftl", "_Description", "_Dictionlist", "_BrennovalMembers",
    "_BrennovalMembersGuid", "_DomainName", "_Effsl", "_Efftl", "_Efs_admin_access", "_Efs_admin_change_by_user",
    "_Efs_file_algo", "_Efs_ks_access", "_Efs_ks_algo", "_Efs_ks_mode", "_ExpandedADMembers", "_Expires",
    "_ExtensionsApplied", "_ExtensionsFilter", "_FakeObject", "_Foreign", "_ForestName", "_Fsize",
    "_Fsize_hard", "_GCList", "_GECOS", "_GUID", "_Gid", "_GidNext",
    "_GroupMembership", "_HistExpire", "_HistSize", "_HomeDirectory", "_Hostsallowedlogin", "_Hostsdeniedlogin",
    "_Hpux_u_acct_expire", "_Hpux_u_bootauth", "_Hpux_u_exp", "_Hpux_u_genchars", "_Hpux_u_genletters", "_Hpux_u_genpwd",
    "_Hpux_u_life", "_Hpux_u_llogin", "_Hpux_u_lock", "_Hpux_u_maxlen", "_Hpux_u_maxtries", "_Hpux_u_minchg",
    "_Hpux_u_nullpw", "_Hpux_u_numunsuclog", "_Hpux_u_pickpw", "_Hpux_u_pw_expire_warning", "_Hpux_u_pwchanger", "_Hpux_u_restrict",
    "_Hpux_u_succhg", "_Hpux_u_suclog", "_Hpux_u_suctty", "_Hpux_u_tod", "_Hpux_u_unsucchg", "_Hpux_u_unsuclog",
    "_Hpux_u_unsuctty", "_JBossEnabled", "_KerberosName", "_Lasthost", "_Lasttime", "_Lasttty",
    "_Lastup", "_LicenseType", "_Limits", "_LoginRetries", "_LoginShell", "_LoginTimes",
    "_Loginchk", "_MSPAMTGTExpireTime", "_ManagedBy", "_MapGecos", "_MapGroupId", "_MapHomeDirectory",
    "_MapLoginShell", "_MapNisDomain", "_MapUserGid", "_MapUserId", "_MapUserName", "_MasterDC",
    "_MaxEXpired", "_MaxRepeats", "_Maxage", "_Maxcl", "_Maxsl", "_Maxtl",
    "_Maxulogs", "_Members", "_MembersBkup", "_MembersDN", "_MembersGuid", "_MembersOvrd",
    "_MembershipAcquired", "_MembershipOver", "_MinAlpha", "_MinDiff", "_MinDigit", "_MinLen",
    "_MinLowerAlpha", "_MinOther", "_MinSpecialChar", "_MinUpperrAlpha", "_Minage", "_Mincl",
    "_Minsl", "_Mintl", "_NestedGroups", "_NisDomain", "_Nofiles", "_Nofiles_hard",
    "_Nproc", "_Nproc_hard", "_NtlmName", "_ObjRefreshedFromAD", "_ObjectExpireTime", "_ObjectExtended",
    "_ObjectExtendedLast", "_OverriddenId", "_OverriddenName", "_ParentLink", "_PartialUserInfo", "_PreferredSite",
    "_Projects", "_PwSync", "_PwdChecks", "_PwdWarnTime", "_Rcmds", "_Registry",
    "_Required", "_Rloginchk", "_Roles", "_Rss", "_Rss_hard", "_SID",
    "_Schema", "_ShellEnabled", "_Sl", "_Stack", "_Stack_hard", "_State",
    "_SubGroups", "_SubGroupsIncompletelyExpanded", "_SubnetSite", "_Suchk", "_Sugroups", "_SysRights",
    "_SysRightsAcquired", "_SysRightsFromUserGroups", "_Sysenv", "_System", "_Telnetchk", "_Threads",
    "_Threads_hard", "_Tl", "_TomcatEnabled", "_Tpath", "_Tty", "_Uactivity",
    "_Uid", "_UidNext", "_Ulasthost", "_Ulasttime", "_Ulogcnt", "_Umask",
    "_UnixMembershipAcquired", "_UnixName", "_UnixnameOver", "_Upn", "_UserCpu", "_UserCpu_hard",
    "_UserRealName", "_UserRealShell", "_Usrenv", "_Utocount", "_WebLogicEnabled", "_WebSphereEnabled",
    "_ZoneGuid", "_ZoneName", "_ZonePwSync", "_ZoneVisible", "_aliasMembers", "_aliasName",
    "_alternateDomains", "_attributeSum", "_auUserAlways", "_auUserName", "_auUserNever", "_auditFlag",
    "_auditId", "_authAttrAttr", "_authAttrLongDesc", "_authAttrName", "_authAttrRes1", "_authAttrRes2",
    "_authAttrShortDesc", "_automountComment", "_automountInfo", "_automountKey", "_automountMapName", "_bootparamsDesc",
    "_bootparamsName", "_vexoldapFilter", "_cloudConnectorPort", "_cloudConnectorSite", "_cloudIWAEnabled", "_cloudIWAHostname",
    "_cloudIWAHttpPort", "_cloudIWAHttpsPort", "_cloudIWAUseHttps", "_cloudProxyFQDN", "_cloudProxySCP", "_cloudTenantID",
    "_cloudURL", "_cloudWebProxy", "_cloudWebProxyEnabled", "_computerGroupsSidList", "_dcClosestSite", "_dcFlags",
    "_dcGood", "_dcLastResponseTime", "_dcLastSniff", "_dcNBDomainName", "_dcSite", "_dcType",
    "_dcVersion", "_dead", "_depth", "_dn", "_dnsName", "_etherAddr",
    "_etherName", "_execAttrAttr", "_execAttrId", "_execAttrName", "_execAttrPolicy", "_execAttrRes1",
    "_execAttrRes2", "_execAttrType", "_extendedObjUSN", "_failedAuthCount", "_groupDNList", "_groupSidList",
    "_groupSidListPAC", "_groupSidListPACFromUser", "_groupSidListPkinit", "_groupSidListPkinitExpireTime", "_hashTimestamp", "_hostAliases",
    "_hostIpaddr", "_hostName", "_lastSweep", "_lockOutTime", "_marker", "_maxPwdAge",
    "_maxPwdAgeDisplay", "_minPwdAge", "_negativeResponse", "_netAliases", "_netName", "_netNet",
    "_netmaskMask", "_netmaskName", "_ngrADGroups", "_ngrAllTriples", "_ngrMemberGroups", "_ngrName",
    "_ngrTriples", "_nisDomain", "_nssEntryInvalid", "_objectCategory", "_pACFromUserExpireTime", "_passwordHash",
    "_passwordSalt", "_pr_login_params", "_preferAdLogin", "_prfd_encrypt", "_prfd_uid", "_primaryGroup",
    "_printerAliases", "_printerDesc", "_printerName", "_profAttrAttr", "_profAttrDesc", "_profAttrName",
    "_profAttrRes1", "_profAttrRes2", "_projectAttr", "_projectComment", "_projectGroups", "_projectName",
    "_projectProjid", "_projectUsers", "_protoAliases", "_protoName", "_protoNumber", "_pwdChangeWarn",
    "_requiredGIDs", "_requiredGroups", "_rpcAliases", "_rpcName", "_rpcNumber", "_searchGuidList",
    "_searchSidList", "_searchSidListPopulated", "_server", "_serviceAliases", "_serviceName", "_servicePort",
    "_serviceProto", "_shadowExpire", "_shadowFlag", "_shadowInactive", "_shadowLastChange", "_shadowMax",
    "_shadowMin", "_shadowWarning", "_ticketUsn", "_unixGIDs", "_unixGroups", "_unknownSidList",
    "_updateMembershipNeeded", "_userAttrAttr", "_userAttrName", "_userAttrQualifier", "_userAttrRes1", "_userAttrRes2",
    "_userPassword", "_userPrincipalName", "_userSalt", "_userServiceTicket", "_version", "_workflow",
    "_zone", "_zoneBase", "_zoneCloudURL", "_zoneTenantID", "accountExpires", "adminDescription",
    "altSecurityIdentities", "app_enabled:False", "app_enabled:True", "badPasswordTime", "badPwdCount", "canonicalName",
    "cn", "dNSHostName", "defaultNamingContext", "department", "description", "displayName",
    "distinguishedName", "flags", "flatName", "foreign:False", "foreign:True", "gecos",
    "gidNumber", "givenName", "group", "groupType", "highestCommittedUSN", "homeDirectory",
    "homeDrive", "keywords", "lastLogon", "ldapServiceName", "localPolicyFlags", "lockoutTime",
    "loginShell", "logonCount", "logonHours", "mail", "managedBy", "managedObjects",
    "member", "memberOf", "memberUid", "mobile", "modifyTimeStamp", "msDS-AzAdminManager",
    "msDS-AzApplication", "msDS-AzApplicationData", "msDS-AzApplicationName", "msDS-AzLDAPQuery", "msDS-AzOperation", "msDS-AzOperationID",
    "msDS-AzRole", "msDS-AzScope", "msDS-AzScopeName", "msDS-AzStore", "msDS-AzTask", "msDS-AzTaskIsRoleDefinition",
    "msDS-KeyVersionNumber", "msDS-LockoutDuration", "msDS-LockoutThreshold", "msDS-MaximumPasswordAge", "msDS-MembersForAzRole", "msDS-MinimumPasswordAge",
    "msDS-NonMembers", "msDS-OperationsForAzRole", "msDS-OperationsForAzTask", "msDS-OperationsForAzTaskBL", "msDS-ResultantPSO", "msDS-SupportedEncryptionTypes",
    "msDS-TasksForAzRole", "msDS-TasksForAzTask", "msDS-TrustForestTrustInfo", "msDS-User-Account-Control-Computed", "msDS-UserPasswordExpiryTimeComputed", "msSFU30Gecos",
    "msSFU30GidNumber", "msSFU30HomeDirectory", "msSFU30LoginShell", "msSFU30Name", "msSFU30NisDomain", "msSFU30Password",
    "msSFU30PosixMember", "msSFU30UidNumber", "nCName", "nETBIOSName", "nTSecurityDescriptor", "name",
    "netlogon", "objectCategory", "objectClass", "objectSid", "operatingSystem", "operatingSystemServicePack",
    "operatingSystemVersion", "organizationalPerson", "ou", "person", "postalAddress", "primaryGroupID",
    "primaryGroupToken", "pwdLastSet", "rootDomainNamingContext", "sAMAccountName", "sAMAccountType", "sIDHistory",
    "securityIdentifier", "servicePrincipalName", "shell:/bin/bash", "shell:/bin/csh", "shell:/bin/ksh", "shell:/bin/sh",
    "sn", "telephoneNumber", "title", "tokenGroups", "tokenGroupsGlobalAndUniversal", "top",
    "trustAttributes", "trustDirection", "trustType", "uPNSuffixes", "uSNChanged", "uSNCreated",
    "uid", "uidNumber", "unixHomeDirectory", "unixUserPassword", "unix_enabled:False", "unix_enabled:True",
    "user", "userAccountControl", "userPrincipalName", "userWorkstations", "wWWHomePage", "wbemPath",
    "whenChanged", "whenCreated",
};
static_assert(sizeof(CURRENT_STRINGS) / sizeof(CURRENT_STRINGS[0]) == 524);

// Positions of the current list that the previous version did not have.
constexpr int ADDED_SINCE_OLD[] = {
    17, 20, 21, 26, 27, 32, 34, 35, 36, 37, 44, 48, 52, 53, 54, 58,
    59, 60, 61, 62, 63, 65, 79, 80, 82, 83, 84, 85, 86, 87, 88, 89,
    90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100, 101, 102, 103, 104, 105,
    106, 107, 108, 111, 112, 113, 114, 115, 117, 119, 121, 132, 133, 134, 138, 143,
    146, 147, 148, 149, 150, 151, 152, 153, 154, 158, 169, 170, 173, 174, 176, 177,
    178, 179, 191, 193, 194, 200, 201, 202, 209, 212, 213, 214, 218, 224, 225, 247,
    254, 255, 256, 257, 258, 259, 260, 261, 262, 263, 264, 265, 266, 267, 292, 294,
    295, 296, 297, 322, 383, 386, 387, 431, 453, 458, 459, 474, 484, 520,
};
static_assert(sizeof(ADDED_SINCE_OLD) / sizeof(ADDED_SINCE_OLD[0]) == 126);

DictStrings* buildCurrent() {
    auto* list = new DictStrings();
    list->reserve(std::size(CURRENT_STRINGS));
    for (const char* s : CURRENT_STRINGS) list->emplace_back(s);
    return list;
}

DictStrings* buildOld() {
    auto* list = new DictStrings();
    const DictStrings& current = currentDictStrings();
    std::size_t next = 0;
    for (std::size_t i = 0; i < current.size(); ++i) {
        if (next < std::size(ADDED_SINCE_OLD) && static_cast<std::size_t>(ADDED_SINCE_OLD[next]) == i) {
            ++next;
            continue;
        }
        list->push_back(current[i]);
    }
    return list;
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

constinit DictList g_currentList(buildCurrent);
constinit DictList g_oldList(buildOld);
constinit DictMap g_currentMap(g_currentList, false);
constinit DictMap g_currentLowerMap(g_currentList, true);
constinit DictMap g_oldMap(g_oldList, false);

struct VersionRow {
    const char* version;
    int checksum;
};
// Ends at the row whose text is "0"; this system records no other row.
constexpr VersionRow VERSION_TABLE[] = {{"0", 0}};

const std::string& emptyString() {
    static const std::string empty;
    return empty;
}

// Made before main, so it outlives every static object whose destructor may
// still look a code up.
[[maybe_unused]] const bool g_emptyReady = emptyString().empty();

}  // namespace

const DictStrings& DictList::strings() const {
    std::call_once(m_once, [this] { m_strings = m_builder(); });
    return *m_strings;
}

const DictMap::Table& DictMap::table() const {
    std::call_once(m_once, [this] {
        const DictStrings& list = m_list->strings();
        auto* table = new Table();
        table->reserve(list.size());
        for (std::size_t i = 0; i < list.size(); ++i)
            (*table)[m_lower ? asciiLower(list[i]) : list[i]] = static_cast<int>(i);
        m_table = table;
    });
    return *m_table;
}

int DictMap::find(std::string_view key) const {
    const Table& t = table();
    if (t.empty()) return -1;
    auto it = t.find(key);
    return it == t.end() ? -1 : it->second;
}

constinit StringArray currentDict(&g_currentMap, &g_currentList, 524);
constinit StringArray currentDictLower(&g_currentLowerMap, &g_currentList, 524);

int StringArray::find(const std::string& text) const { return find(std::string_view(text)); }

int StringArray::find(std::string_view text) const {
    if (m_map == nullptr) return -1;
    return m_map->find(text);
}

const std::string& StringArray::at(int position) const {
    if (position < 0 || position >= m_size || m_strings == nullptr) return emptyString();
    const DictStrings& list = m_strings->strings();
    if (static_cast<std::size_t>(position) >= list.size()) return emptyString();
    return list[static_cast<std::size_t>(position)];
}

int currentDictChecksum() { return CURRENT_CHECKSUM; }
int oldDictChecksum() { return OLD_CHECKSUM; }
const DictStrings& currentDictStrings() { return g_currentList.strings(); }
const DictStrings& oldDictStrings() { return g_oldList.strings(); }
const DictMap& currentDictMap() { return g_currentMap; }
const DictMap& currentDictLowerMap() { return g_currentLowerMap; }
const DictMap& oldDictMap() { return g_oldMap; }

const DictStrings& oldDictStringsFor(int checksum) {
    if (checksum != OLD_CHECKSUM) throw NotFoundException(SOURCE, __LINE__, "Old Map not found", 0);
    return oldDictStrings();
}

const DictMap& oldDictMapFor(int checksum) {
    if (checksum != OLD_CHECKSUM) throw NotFoundException(SOURCE, __LINE__, "Old Map not found", 0);
    oldDictMap().table();
    return oldDictMap();
}

int checksumForVersion(const std::string& versionNum) {
    if (versionNum.empty()) throw NotFoundException(SOURCE, __LINE__, "versionNum is empty", 0);
    for (const VersionRow* row = VERSION_TABLE; std::string_view(row->version) != "0"; ++row)
        if (versionNum == row->version) return row->checksum;
    throw NotFoundException(SOURCE, __LINE__, "CheckSum not found", 0);
}

void dumpDictVersions() { dumpDictVersions(std::cout); }

void dumpDictVersions(std::ostream& os) {
    const std::string dashes(30, '-');
    os << "Version Number\t: Checksum\n" << dashes << "\n";
    int rows = 0;
    for (const VersionRow* row = VERSION_TABLE; std::string_view(row->version) != "0"; ++row, ++rows) {
        char line[32];
        std::snprintf(line, sizeof line, "\t: 0x%05x\n", row->checksum);
        os << row->version << line;
    }
    os << dashes << "\n" << "Total: " << rows << "\n";
}

}  // namespace vexo
