// The standard-zone schema's fixed texts: the keywords packed into
// extension and zone objects, the container prefixes below a zone, the
// marker prefixes of extension objects and the separators of map entries.
#pragma once

namespace vexo {

inline constexpr const char* KW_UNIX_ENABLED = "unix_enabled";
inline constexpr const char* KW_CPUS = "cpus";
inline constexpr const char* KW_GID = "gid";
inline constexpr const char* KW_UID = "uid";
inline constexpr const char* KW_SHELL = "shell";
inline constexpr const char* KW_HOME = "home";
inline constexpr const char* KW_REQUIRED = "required";
inline constexpr const char* KW_ALT_PASSWORD_HASH = "altPasswordHash";
inline constexpr const char* KW_NISDOMAIN = "nisdomain";
inline constexpr const char* KW_PWSYNC = "pwsync";
inline constexpr const char* KW_SCHEMA = "schema";
inline constexpr const char* KW_PARENT_LINK = "parentLink";
inline constexpr const char* KW_UPN = "upn";
inline constexpr const char* KW_FOREIGN = "foreign";
inline constexpr const char* KW_UIDNEXT = "uidnext";
inline constexpr const char* KW_GIDNEXT = "gidnext";
inline constexpr const char* KW_DEFAULT_GID = "defaultgid";
inline constexpr const char* KW_GROUP_MEMBERSHIP = "groupmembership";
inline constexpr const char* KW_MASTER_DC = "masterdc";
inline constexpr const char* KW_DEFAULT_SHELL = "defaultshell";
inline constexpr const char* KW_DEFAULT_HOME = "defaulthome";
inline constexpr const char* KW_AGENT_VERSION = "agentVersion";
inline constexpr const char* KW_WORKFLOW_VERSION = "workflowVersion";
inline constexpr const char* KW_LOGIN = "login";
inline constexpr const char* KW_GECOS = "gecos";
inline constexpr const char* KW_CLOUD_URL = "cloudurl";
inline constexpr const char* KW_TENANT_ID = "tenantid";
inline constexpr const char* KW_BLOCK_PARENT_ZGROUP = "block.parent.zgroup";
inline constexpr const char* KW_PROFILE_FLAG = "profileflag";
inline constexpr const char* KW_MEMBER = "member";
inline constexpr const char* KW_PREFERRED_SITE = "PreferredSite";
inline constexpr const char* KW_SUBNET_SITE = "SubnetSite";
// The zone's domain-id map.
inline constexpr const char* KW_SID2ID_DOMAIN_MAP = "sid2iddomainmap";

// Containers below a zone.
inline constexpr const char* CN_USERS = "CN=Users,";
inline constexpr const char* CN_GROUPS = "CN=Groups,";
inline constexpr const char* CN_COMPUTERS = "CN=Computers,";
inline constexpr const char* CN_LOCAL_USERS = "CN=LocalUsers,";
inline constexpr const char* CN_LOCAL_GROUPS = "CN=LocalGroups,";
inline constexpr const char* CN_NIS_MAPS = "CN=NisMaps,";
inline constexpr const char* CN_NETGROUP_MAP = "CN=netgroup,CN=NisMaps,";
inline constexpr const char* CN_PROTOCOLS_MAP = "CN=protocols,CN=NisMaps,";
inline constexpr const char* CN_RPC_MAP = "CN=rpc,CN=NisMaps,";
inline constexpr const char* CN_HOSTS_MAP = "CN=hosts,CN=NisMaps,";
inline constexpr const char* CN_ETHERS_MAP = "CN=ethers,CN=NisMaps,";
inline constexpr const char* CN_NETWORKS_MAP = "CN=networks,CN=NisMaps,";
inline constexpr const char* CN_ALIASES_MAP = "CN=aliases,CN=NisMaps,";
inline constexpr const char* CN_SERVICES_MAP = "CN=services,CN=NisMaps,";
inline constexpr const char* CN_AUDIT_USER_MAP = "CN=audit_user,CN=NisMaps,";
inline constexpr const char* CN_PROF_ATTR_MAP = "CN=prof_attr,CN=NisMaps,";
inline constexpr const char* CN_EXEC_ATTR_MAP = "CN=exec_attr,CN=NisMaps,";
inline constexpr const char* CN_AUTH_ATTR_MAP = "CN=auth_attr,CN=NisMaps,";
inline constexpr const char* CN_USER_ATTR_MAP = "CN=user_attr,CN=NisMaps,";
inline constexpr const char* CN_BOOTPARAMS_MAP = "CN=bootparams,CN=NisMaps,";
inline constexpr const char* CN_NETMASKS_MAP = "CN=netmasks,CN=NisMaps,";
inline constexpr const char* CN_PRINTERS_MAP = "CN=printers,CN=NisMaps,";
inline constexpr const char* CN_PROJECT_MAP = "CN=project,CN=NisMaps,";

// Marker prefixes of extension objects (a version number follows).
inline constexpr const char* MARKER_COMPUTER = "$VexoComputerVersion";
inline constexpr const char* MARKER_USER = "$VexoUserVersion";
inline constexpr const char* MARKER_GROUP = "$VexoGroupVersion";
inline constexpr const char* MARKER_LOCAL_USER = "$VexoLocalUserVersion";
inline constexpr const char* MARKER_LOCAL_GROUP = "$VexoLocalGroupVersion";

// Separators of map entries and key/value filters.
inline constexpr const char* SEP_BLANKS = " \t";
inline constexpr const char* SEP_COLON = ":";
inline constexpr const char* SEP_SPACE = " ";
inline constexpr const char* SEP_SLASH = "/";
inline constexpr const char* SEP_COMMA = ",";
inline constexpr const char* SEP_BAR = "|";

}  // namespace vexo
