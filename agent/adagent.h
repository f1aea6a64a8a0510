// The one agent object of a process: the joined domain, forest, site and
// zone, the agent's Kerberos context and machine identity, the table of
// directory bindings (one caching binding per domain and one to the global
// catalog), the domain-information list, the alternate UPN suffixes, the
// NTLM domain map and the name splitting and block checks built on them.
// Everything else in the core library reaches it through ADAgent::instance;
// the components below it (name parsing, the network state, the cache, the
// object helpers) through the interfaces they declare, which it implements.
// Messages go to "base.adagent" and its sub-channels.
//
// Start-up: start (the daemon) or CreateCLIAgent (a command-line tool that
// holds an authenticated binding) connects the first bindings and calls
// postStart, which completes once the domain answers.
#pragma once

#include "adnames/name_agent.h"
#include "adobject/adobject.h"
#include "agent/adobject_set.h"
#include "cache/cache_agent.h"
#include "objecthelper/helper_agent.h"
#include "discovery/network_agent.h"
#include "runtime/mutex.h"
#include "crypto/secret_store.h"

#include <sys/types.h>

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "krb5/kerb_wrap.h"
#include "wire/guid.h"
#include "wire/sid.h"

class ADBind;
class ADBinding;
class ADCacheBinding;
class ADHealingBinding;
class VEXOException;

namespace vexo {
struct PacInfo;
class ADNames;
class CredStore;
class NtlmDomainMap;
class Shredder;
class VexoCache;

// The machine-password change's record (agent/adagent_pwdchange.cpp).
// newPassword is zero-filled before it is released; creds belong to
// context, a private clone of the agent's context for one change.
struct PwdChangeRecord {
    PwdChangeRecord();
    ~PwdChangeRecord();
    PwdChangeRecord(const PwdChangeRecord&) = delete;
    PwdChangeRecord& operator=(const PwdChangeRecord&) = delete;

    // Frees creds, then context.
    void releaseKerberos();

    // Read by pwdChangeReport without the mutex.
    std::atomic<int64_t> lastAttempt{0};
    // 0 Idle, 1 Start, 2 Change, 3 Verify, 4 Keytab, 5 Post.
    int state = 0;
    std::atomic<int> status{0};
    std::string newPassword;
    bool useKrbCache = false;
    krb5_context context = nullptr;
    krb5_creds creds{};
    int retryRemaining = 0;
    int verifyInterval = 0;
    int newKvno = 0;
    bool inForeground = false;
    ADObject computer;
};

// The process-wide initial-credentials callback data: set by a
// command-line tool for a user's password, empty otherwise. The agent hands
// it to its two main bindings at start.
std::shared_ptr<Shredder>& gicCallbackData();
}

// Creates and starts the agent of a command-line tool that already holds an
// authenticated binding: no settings files (the "kset." properties stand in
// for them), no directory cache, the tool's credential cache. A failure
// from the cache's creation on logs WARN "Agent creation failed: %s" on
// "cli.common" and is re-thrown.
void CreateCLIAgent(const std::shared_ptr<ADBind>& binding, const std::string& zoneName, const std::string& zone,
                    const std::string& schema, const std::string& credentialCache);

// The binding of a domain on the process's agent (none without an agent);
// the second argument is ignored and *out, when given, is cleared.
ADCacheBinding* AgentGetBinding(const std::string& domain, const std::string& ignored, void** out = nullptr);

// The failure is an LDAPException with the referral result code (10).
bool isLdapReferral(const VEXOException& error);

class ADAgent : public vexo::NameAgent, public vexo::NetworkAgent, public vexo::HelperAgent {
public:
    // The process-wide agent. With create true and no agent yet, one is built
    // with daemonMode and kept; otherwise daemonMode is ignored and the
    // stored agent, or none, is returned. Creation happens once, early, on
    // one thread: there is no lock. The agent made here is also the network
    // state's and the cache's agent until it is destroyed.
    static ADAgent* instance(bool create = false, bool daemonMode = false);
    // The stored agent, or none; never creates one. Code that must not
    // bring the whole agent into a program that makes none (the Kerberos
    // component's queries) asks this.
    static ADAgent* current();

    // forest from the setting "forest" (empty when unset); a new Kerberos
    // context whose default TGS enctypes are the configured list; 256
    // random bytes of userAuthKey; in daemon mode the machine's principal
    // and credential cache (the host must be joined: the setting "domain");
    // the TGT counts as stale; everything else empty, false or zero.
    // Raises KerberosException ("getting TOD: ...") when the Kerberos
    // library fails.
    explicit ADAgent(bool daemonMode);
    ADAgent(const ADAgent&) = delete;
    ADAgent& operator=(const ADAgent&) = delete;
    virtual ~ADAgent();

    // --- Domain-information list ---

    // Throws BaseException "domain name is blocked: %s" (1036) when
    // checkBlocked is set and the network state blocks the domain. Before
    // start-up completes every domain is known; after it, an entry of
    // domainInfo or a domain that DNS knows.
    bool isKnownDomain(const std::string& domain, bool checkBlocked) override;
    // Not blocked and DNS knows a Kerberos service for it.
    bool isDNSKnownDomain(const std::string& domain);
    // The domain's entry carries the placeholder SID of a Kerberos realm that
    // is no directory domain; false before start-up completes.
    bool isMitRealm(const std::string& domain) override;
    // The domain is reached only through an outbound trust; def when it has
    // no entry.
    bool isOutboundOnlyTrust(const std::string& domain, bool def) override;
    // 0 the joined domain (exact text) or an entry without "_Foreign", 1 a
    // foreign entry, 2 no entry (DEBUG "isForeignDomain: Domain %s not in
    // map") or an empty name.
    int isForeignDomain(const std::string& domain);
    // domainInfoName of the entry.
    std::string getDomainInfoName(vexo::ADObject entry);
    // An entry of list has the domain name (upper case); with onlyDomainDns
    // only Domain-DNS entries count.
    static bool isDomainInList(const std::string& name, const vexo::ADObjectList& list, bool onlyDomainDns);
    // At least two entries of list have the name.
    static bool isDuplicateDomain(const std::string& name, const vexo::ADObjectList& list);
    // The first entry of the name, taken out of list; else a new empty
    // object and list unchanged.
    static vexo::ADObject extractDomainFromList(const std::string& name, vexo::ADObjectList& list);
    // The network state's preferred site of the domain, stored as the
    // entry's "_SITE" when there is one (DEBUG "Site for %s %s: %s").
    std::string setDomainSite(const std::string& domain, vexo::ADObject& entry, const std::string& description);
    // Whether trust discovery leaves the trust out of list (name upper
    // case): empty, disabled, a within-forest trust whose Domain-DNS entry
    // is listed, an external trust defined in another domain, a type other
    // than 2 and 3, or a domain neither NTLM-authenticated nor in DNS.
    bool skipDomainOrTrust(const std::string& name, vexo::ADObject& trust, const vexo::ADObjectList& list);
    // prefix, domainInfo as DomainListToString gives it, "\n"; formatted
    // under domainInfoMutex.
    std::string dumpDomainInfo(const std::string& prefix);

    // --- Name splitting and block lists ---

    // UPN suffix black and white lists, read at every call.
    bool isUpnBlocked(const std::string& suffix);
    // Splits at the rightmost '@' whose suffix is an alternate UPN suffix or
    // a known domain. Throws BaseException (1036) for a blocked suffix or
    // domain when checkBlocked is set; the outputs are then unchanged.
    bool splitUpn(const std::string& name, std::string& account, std::string& suffix, bool checkBlocked) override;
    // NTLM domain black and white lists; the joined domain's NTLM name is
    // never blocked.
    bool isNtlmBlocked(const std::string& ntlmDomain) override;
    // Turns a domain given in either form into its NTLM name (in place) and
    // its AD name (into adDomain when given). Throws BaseException "Domain is
    // blocked: %s" (1036) when checkBlocked is set and the domain is blocked.
    void parseDomain(std::string& domain, std::string* adDomain, bool checkBlocked);
    // Splits "DOMAIN<separator>account" at the first separator whose prefix
    // maps to a domain.
    bool splitNtlmName(const std::string& name, std::string& account, std::string& ntlmDomain,
                       std::string& adDomain, bool checkBlocked) override;

    // --- Alternate UPN suffixes ---

    // Bit 1: an alternate suffix of the agent's own forest (or configured in
    // "agentrix.altupns"); bit 2: of another forest; 0: none, or the name of
    // a known domain. With collect the list is emptied and receives the
    // forests that list the suffix.
    int findAltUpnForest(const std::string& suffix, std::vector<std::string>& forests, bool collect) override;
    int isAltUpnSuffix(const std::string& suffix);
    // The local forest's suffixes from its Partitions object (through
    // dcBinding; the forest's and joined domain's own names left out; none
    // when "agentrix.local.forest.altupn.lookup" is off) into suffixes. False
    // when the directory failed (ULKException).
    bool fetchAltUPN4LocalForest(std::vector<std::string>& suffixes);
    // The local forest's entry of altUpnSuffixes from the directory; false,
    // the map unchanged, when the directory failed.
    bool updateAltUPN4LocalForest();
    // updateAltUPN4LocalForest, then writeAltUPNToFile when it succeeded.
    void updateLocalAltUPNAndKset();
    // The whole map from the directory (the local forest and the forest
    // trust information of domainInfo's entries), known domain names left
    // out, installed and written only while connected.
    void updateAltUPNSuffixList();
    // The map into the setting "altupn": "forest=suffix\n" lines in lower
    // case; a pair holding "=", a line feed or a carriage return is left out
    // with WARN "skipping unsafe %s value for %s".
    void writeAltUPNToFile();
    // The map from the setting "altupn" when it is not empty.
    void loadAltUPNFromFile();

    // --- Trusts ---

    // The trust objects of a domain (filter and attrs as given) from its
    // global catalog, else from a controller of the domain when the global
    // catalog cannot be reached, appended to out. False, with an INFO line,
    // when neither search succeeded.
    bool getDomainTrusts(const std::string& domain, const std::string& site, const std::string& filter,
                         const char* const* attrs, vexo::ADObjectList& out) override;

    // --- Domain functional level ---

    // The level that the agent's binding to domain (upper-cased; empty: the
    // joined domain) recorded from its directory connection; -1 when there
    // is no binding or it recorded none. Read under bindingsMutex.
    int getBindingDomainLevel(const std::string& domain);
    // Whether domain (empty: the settings value "domain") runs below the
    // Windows 2008 functional level (3): the agent's binding when it knows
    // the level, else the process-wide level cache, filled by a
    // connectionless root-DSE read from the domain's first LDAP controller
    // while DNS is up. An unknown level answers false; never raises for
    // directory failures. The Kerberos component asks it through
    // setDomainLevelPreW2K8Query (installed when the program starts).
    static bool DomainLevelIsPreW2K8(const std::string& domain);

    // --- Users' credentials (adagent_authinfo.cpp, adagent_usercache.cpp) ---

    // Whether users' keys are to be kept: "krb5.cache.infinite.renewal"
    // ("true", "yes" or "1", any case) or the privilege-escalation feature.
    bool saveUserAuthInfoRequired();
    // Keeps the key of enctype made from password and salt (empty: the
    // KDC's or calculated one; RC4-HMAC takes none) for the principal name,
    // replacing the one kept before, when force is set or saving is
    // required. A salted type without a salt logs WARN "Unable to save user
    // auth data due to lack of salt" and keeps nothing; a type the FIPS
    // policy refuses is logged at DEBUG. Keys live only in this process's
    // memory, encrypted, and are wiped when they go.
    void saveUserAuthInfo(const std::string& name, int enctype, const std::string& password,
                          const std::string& salt, bool force);
    // For a log-in while the domain cannot be reached: the user's keys of
    // every configured type not kept yet.
    void saveUserAuthInfoDisconnected(vexo::ADObject user, const std::string& password);
    // The kept key into key (its contents malloc'd; the caller frees them
    // with krb5_free_keyblock_contents); contents stay null when none is
    // kept. AllocationFailedException "malloc(skey): ..." (12).
    void getUserAuthInfo(const std::string& name, int enctype, krb5_keyblock& key);
    // Forgets (and wipes) the kept key of that type.
    void clearUserAuthInfo(const std::string& name, int enctype);
    // A TGT from a kept key, the encryption types of the name's realm in
    // order. 0, the first type's failure when it had a key, else
    // KRB5KRB_AP_ERR_NOKEY.
    int getKrb5CredsWithUserAuthInfo(krb5_context context, const std::string& name, krb5_creds* creds) override;
    // Forgets (and wipes) the kept keys of the configured types (without
    // the FIPS filter); keys of other types stay.
    void clearAllUserAuthInfo(const std::string& name) override;
    // The table's key of a principal name and enctype: the text and the
    // decimal enctype, each byte XORed with the pad userAuthKey.
    std::string userAuthEntryKey(const std::string& name, int enctype) const;
    // Stores creds for the principal name into the user's cache, handed to
    // uid and gid. An empty ccName chooses one: with
    // "krb5.cache.file.name.compat" (default true) the uid's default cache
    // unless it holds credentials already, else (and without the key) the
    // registry's name for the uid; the name used is written back. Raises
    // BadDataException "parse name", KerberosException "resolve creds" and
    // what storeCredsInCCache raises.
    void updateUserCCache(const std::string& name, krb5_creds* creds, uid_t uid, gid_t gid, std::string& ccName);

    // --- S4U and prevalidation checks (aduserauth_s4u.cpp) ---

    // Credentials for service in the user's name (S4U2Proxy, with the
    // S4U2Self ticket as evidence), moved into *creds. KerberosException.
    void getS4U2Proxy(vexo::ADObject& user, const std::string& service, krb5_creds* creds);
    // Returns when password decrypts the user's prevalidation ticket
    // ("_userServiceTicket"). BaseException 1033 without a ticket, 1030 for
    // another password; FipsNonCompliantException, KerberosException.
    void validateUserServiceTicket(const std::string& userName, const std::string& password, vexo::ADObject user);

    // --- The PAC (aduserauth_pac.cpp) ---

    // The domain controller's check of the PAC's signatures (when
    // "krb5.pac.validation" asks for it and options allow), then
    // updateUserFromPAC. BaseException 1042 when an enforced check fails.
    void validatePACAndUpdateUser(vexo::ADObject& user, const vexo::PacInfo& info,
                                  const vexo::PacUpdateOptions& options, vexo::CacheOps& cacheOps);
    // The user's groups, password times, description, system rights and
    // TGT expiry from the PAC; the changed attributes merged into dcCache
    // with bit 0x2 of cacheOps. Failures of the library's family are logged
    // and swallowed.
    void updateUserFromPAC(vexo::ADObject& user, const vexo::PacInfo& info, bool justUpdate, bool updateGroups,
                           bool updateGroupsPkinit, uint32_t tktExpTimeOp, int64_t tktExpTime,
                           vexo::CacheOps& cacheOps);

    // --- Log-in (aduserauth_login.cpp, aduserauth_ticket.cpp) ---

    // The user of a name and password: a TGT into creds, proved genuine
    // with a service ticket to this host, whose PAC updates the user.
    // BaseException 1019 (KDC unavailable), 1001, 1030, 1012, the revoked
    // account's code; KerberosException.
    vexo::ADObject getPlainTextUser(const std::string& name, const std::string& password, vexo::ADObject& user,
                                    krb5_creds* creds);
    // The user of an AP-REQ (raw or SPNEGO) to service on this host; the
    // AP-REP into reply when one is given and the client asked for mutual
    // authentication. The null handle for a client the directory does not
    // know. SystemException "error decoding kerberos request".
    vexo::ADObject getKerberosUser(const krb5_data& token, const std::string& service, krb5_data* reply);
    // The user of an NTLM log-on done elsewhere, updated from its
    // validation information. BaseException 1008 when none is found.
    vexo::ADObject getNTLMUser(const std::string& user, const std::string& domain, const std::string& validation);

    // --- Password change (aduserauth_password.cpp) ---

    // The user changes the own password; creds receives a TGT with the new
    // one. KerberosException for a wrong old password; BaseException 1013,
    // 1014 for a refused change.
    vexo::ADObject changeUserPassword(const std::string& name, const std::string& newPassword,
                                      const std::string& oldPassword, krb5_creds* creds);
    // An administrator (whose credentials are in cache) resets the user's
    // password; every kept key of the user is forgotten.
    vexo::ADObject setUserPassword(const std::string& name, const std::string& newPassword, krb5_ccache cache);
    // The same with the administrator's name and password. BaseException
    // 1001 when they do not give credentials.
    vexo::ADObject setUserPassword(const std::string& name, const std::string& newPassword,
                                   const std::string& adminName, const std::string& adminPassword);
    // The names of the users that own processes now, uids without an
    // account name left out (agent/adagent_users.cpp).
    std::set<std::string> getLoggedInUsers();

    // --- Machine credentials and bindings (adagent_bindings.cpp,
    // adagent_creds.cpp) ---

    // The daemon flag given at construction.
    bool isDaemonAgent() const { return daemonMode; }
    // The caching binding of a domain ("$": the global catalog), made on
    // first use with machineCCache and no site or server and kept until the
    // agent goes. KerberosException "No such domain: %s" (KRB5_REALM_UNKNOWN)
    // for a domain the agent does not know; a failed construction is logged
    // at INFO and re-thrown.
    ADCacheBinding* getBinding(const std::string& domain) override;
    // The Kerberos time of day; KerberosException "getting TOD: ...".
    int64_t getTOD();
    // tgtEndTime has passed.
    bool isTGTStale();
    // Acquires the machine's credentials from the keytab into
    // machineCCache, under initCredsMutex. Unless force, nothing happens
    // once they were acquired, unless checkStale finds the TGT stale. The
    // "HostAuth" health follows the outcome. With allowReset, a keytab the
    // directory no longer accepts (KRB5_KT_NOTFOUND,
    // KRB5KDC_ERR_PREAUTH_FAILED) takes both main bindings offline and
    // changes the machine password instead of failing (what changePassword
    // raises leaves); an unreachable KDC takes them offline and is re-thrown;
    // any other failure is re-thrown.
    void getInitCreds(bool checkStale, bool allowReset, bool force) override;
    // Changes the machine password to password (agent/adagent_pwdchange.cpp):
    // binds with the machine's credentials (useKrbCache) or a reset
    // account's default password, changes, verifies, writes and tests the
    // keytab, then completes start-up or refreshes the bindings; "HostPwd"
    // health follows. BaseException 1039 "Password change is in progress"
    // while another change runs or waits for a retry, 1039 "Password change
    // verification is in progress" when the verification goes on in the
    // background; otherwise the failed step's exception. True when the
    // change completed; false when the password was changed and its keytab
    // tested but Samba's copy could not be updated (status 7, "HostPwd"
    // unhealthy with the reason).
    bool changePassword(const std::string& password, bool useKrbCache);
    // Sets reacquireTGT unless getInitCreds holds initCredsMutex (DEBUG, the
    // flag unchanged); the flag's value afterwards.
    bool setReacquireTGT() override;
    // Finishes start-up once the domain answers: credentials, site, the
    // root DSE (forest, configuration naming context, the global catalog
    // moved to the forest root), in daemon mode the computer object and
    // zone, then started. Returns at once while starting, after start-up or
    // while another postStart runs (one compare-exchange claims the run).
    // BaseException "Can't get root object from DC" (1019) when the root
    // DSE cannot be read; what fails leaves with the run released.
    void postStart() override;
    // The start sequence of the daemon: the settings (exits with status 1
    // when "domain" cannot be read), the first bindings, credentials and
    // postStart. BaseException "not joined" (1005) for an empty domain. A
    // domain that does not answer leaves the agent partially started.
    void start();
    // The command-line tool's credential cache becomes the machine's:
    // machineCCache (set first, kept on failure), machinePrincipal from its
    // principal, the TGT's end time. KerberosException with the library's
    // code for "Failed to resolve ccache <name>", "Failed to get principal
    // from cache" and "Failed to unparse principal name", and with -1 for
    // "%s does not contain a valid TGT" without an unexpired TGT.
    void setCredentialCache(const std::string& cacheName);
    // The agent's site from the network state's preferred site (the INFO
    // line when none is known only once per process).
    void findSite();
    // Every binding of the table into disconnected mode ("Network Change");
    // the first failure ends the walk with a WARN.
    void disconnectBindings();
    // The binding stored under the upper-cased name, or none.
    ADCacheBinding* findBinding(const std::string& domain);
    // The socket address of that binding's connection; zero without one.
    struct sockaddr_in getBindingAddress(const std::string& domain);
    // Closes the binding stored under key exactly as given.
    void closeBinding(const std::string& key);
    // An object read through the global catalog, cached (flags 7).
    vexo::ADObject fetchFromGC(const std::string& dn, const char* const* attrs);
    // The binding table and the NETLOGON channel as text.
    std::string dumpInternals();
    // False while DNS is down, without dcBinding or before start-up
    // completed; else whether dcBinding is healthy.
    bool isConnected() override;

    // --- Directory object lookup (adagent_find.cpp) ---

    // The object of a DN (or extended DN) through the caching binding of its
    // domain with the filter "(objectclass=*)"; the null object when the
    // domain's realm cannot be located. A DN without a domain logs WARN
    // "malformed DN %s passed to find" and raises.
    vexo::ADObject find(const std::string& dn, const char* const* attrs, const vexo::CacheOps& cacheOps) override;
    // The cached copy of a GUID while it is fresh (any copy with 0x40);
    // otherwise read again from the domain of its "_dn" (a negative or fake
    // copy is not read again: it answers null, and a negative or fake group
    // copy leaves the cache). Without the cache or 0x01: the joined domain's
    // controllers.
    vexo::ADObject find(const vexo::Guid& guid, const char* const* attrs, const vexo::CacheOps& cacheOps) override;

    // The extended GUID form read from the joined domain's controllers;
    // when they fail, located through the global catalog and read from a
    // controller of the object's domain.
    vexo::ADObject findSpecialDN(const std::string& key, const char* const* attrs, const vexo::CacheOps& cacheOps);
    void flushFromItsCache(vexo::ADObject& object);
    // The object of a SID: made-up SIDs (revision 99) answer null; while
    // disconnected the cached copy (0x53); else through the binding of the
    // SID's domain (a fake object is dropped and read again), "sIDHistory",
    // and for a one-way trust a made-up object. A referral answers null.
    vexo::ADObject find(const vexo::SID& sid, const char* const* attrs, const vexo::CacheOps& cacheOps) override;
    // The first object of the category whose attribute has the value in
    // binding's domain, else located through gc and read from a controller
    // of its domain (attrs, else the category's list). With checkBlocked an
    // object of a blocked domain raises BaseException (1036).
    vexo::ADObject findbyAttr(ADCacheBinding* binding, ADCacheBinding* gc, const std::string& category,
                              const std::string& attr, const std::string& value, bool unixOnly,
                              const vexo::CacheOps& cacheOps, const char* const* attrs, bool checkBlocked);
    // find of a DN, extended DN, GUID or SID text with the category's list;
    // null unless the object qualifies ("user" also takes "Person" and
    // "Computer"; unixOnly needs "_UnixName").
    vexo::ADObject findByName(const std::string& category, const std::string& text, bool unixOnly,
                              const vexo::CacheOps& cacheOps);
    // The first form of names that finds an object of the category, each
    // over its domain's controllers and the global catalog as its type
    // allows, plain names through the preferred log-in domains, then by
    // display name and cn. BaseException (1036) with the last block reason
    // when nothing is found and a form was blocked.
    vexo::ADObject findObject(vexo::ADNames& names, const std::string& category, bool unixOnly,
                              vexo::CacheOps& cacheOps);
    // --- Foreign users of one-way trusts (adagent_foreign.cpp, channel
    // "base.adagent.user") ---
    // The object of a SID of a domain that does not trust the joined one:
    // a cached real object whose "sIDHistory" holds the SID, else the
    // cached made-up one while fresh, else makeForeignObject. attrs is not
    // used.
    vexo::ADObject getForeignObject(const vexo::SID& sid, const char* const* attrs, const vexo::CacheOps& cacheOps);
    // The made-up object ("_FakeObject") of the SID under foreignObjectGuid,
    // its Unix profile from the helpers' preparation (skipped with 0x200),
    // stored when it got a "sAMAccountName"; the null handle when the
    // joined domain's binding is unhealthy, "agentrix.ldap.trust.enabled"
    // is false or the zone does not map it.
    vexo::ADObject makeForeignObject(const vexo::SID& sid, const vexo::CacheOps& cacheOps);
    // Flushes the made-up object of the SID; a real object under its GUID
    // is left alone. Cache failures are logged, never raised.
    void removeForeignObject(const vexo::SID& sid);
    // The name-based (SHA-1) GUID of the SID's text in
    // foreignObjectNamespace: the same for the same SID in every process.
    vexo::Guid foreignObjectGuid(const vexo::SID& sid) const;
    // A user of the one-way trusted domain made from its name (a new
    // random GUID each time); stored with 0x2. No directory access.
    vexo::ADObject getForeignUser(const std::string& name, const std::string& userDomain,
                                  vexo::CacheOps& cacheOps) override;

    // --- CacheAgent ---
    vexo::KerberosContext* agentKrbContext() override { return &krbContext; }
    vexo::VexoCache* agentDCCache() override { return dcCache; }
    vexo::VexoCache* agentGCCache() override { return gcCache; }
    bool agentIsDaemon() override { return isDaemonAgent(); }
    ADCacheBinding* agentBinding(const std::string& domain) override { return getBinding(domain); }
    ADCacheBinding* agentDomainBinding() override { return dcBinding; }

    // --- HelperAgent ---
    ADHealingBinding* agentDCBinding() override;
    ADCacheBinding* agentCacheBinding() override { return dcBinding; }
    bool agentShuttingDown() override { return shuttingDown; }
    // findObject of the name's forms (ADNames).
    vexo::ADObject findObject(const std::string& name, const std::string& category, bool unixOnly,
                              vexo::CacheOps& cacheOps) override;
    // findObject of category "user" ("agentrix.user.computers", true unless
    // "false", "no" or "0") or "Person". A block (BaseException 1036), an
    // unreachable server and a KerberosException are raised again; any
    // other failure gives an empty object.
    vexo::ADObject findPrincipal(const std::string& name, bool unixOnly, vexo::CacheOps& cacheOps) override;
    // A DN gives its domain (the name unchanged); else a UPN, else an NTLM
    // name is split; blocks are not checked.
    void parseName(std::string& name, std::string& domain) override;
    bool agentStarted() override { return started; }
    // gcBinding when set, else the global catalog's binding made on first
    // use.
    ADCacheBinding* agentGCBinding() override;
    // The full findbyAttr without Unix-only and block checks.
    vexo::ADObject findbyAttr(ADCacheBinding* binding, ADCacheBinding* gc, const std::string& category,
                              const std::string& attr, const std::string& value, const char* const* attrs,
                              const vexo::CacheOps& cacheOps) override;
    // isOutboundOnlyTrust of the SID's domain; def (DEBUG "Unmapped SID %s")
    // when it has none.
    bool isOutBoundTrust(const vexo::SID& sid, bool def) override;
    std::string getKerberosName(const std::string& userName, vexo::ADObject user) override;
    // calculateSaltByName (agent/user_salt.h): the Kerberos component's
    // salt calculation reaches it through this virtual call, so programs
    // that make no agent do not link the lookups behind it.
    virtual std::string saltByName(const std::string& name);
    std::string ntlmDomainOf(const std::string& adDomain) override;
    // An S4U2Self ticket for the user to the machine account, decrypted
    // with the host keytab (aduserauth_s4u.cpp). KerberosException.
    void getS4U2Self(vexo::ADObject& user, vexo::TicketHolder& ticket) override;
    // The first good PAC among the ticket's first ten authorization-data
    // elements updates the user (validatePACAndUpdateUser); only the
    // enforced check's BaseException 1042 leaves, other failures are logged
    // (aduserauth_pac.cpp).
    void parsePACInfo(vexo::ADObject& user, vexo::TicketHolder& ticket, const vexo::PacUpdateOptions& options,
                      vexo::CacheOps& cacheOps) override;

    // --- Group membership (adagent_names.cpp, adagent_domaininfo.cpp, adagent_groupwalk.cpp) ---

    // The domain, upper-cased, is one of "pam.ntlm.auth.domains".
    bool inNtlmAuthList(const std::string& domain) override;
    // A made-up user ("_FakeObject"): isOutboundOnlyTrust of its "_dn"'s
    // domain; a foreign user: isOutBoundTrust of the SID in its
    // "_ParentLink" (false without one); any other user: false.
    bool isOutBoundTrust(vexo::ADObject& user, bool def) override;
    // The joined domain for a well-known SID or one of its own; else the
    // "cn" of domainInfo's entry of the SID's domain; else the domain of
    // the object the global catalog holds with that SID or SID history;
    // else "".
    std::string domainFromSID(const vexo::SID& sid) override;
    // isForeignDomain of domainFromSID is not 0 (a domain without an entry
    // counts as foreign).
    bool isForeignSID(const vexo::SID& sid) override;
    // The group walk (channel "base.aduser"): domain-local groups from the
    // joined domain's controllers, global groups from the member's own
    // domain, universal groups from the global catalog (searchGCorDC), at
    // most 32 levels deep; each group is expanded once. A foreign user's
    // groups come from its foreign security principals ("_ParentLink" is
    // taken only when it is a SID).
    void loadParentGroups(ADCacheBinding* binding, vexo::ADObject& user, const std::string& member, int mask,
                          int depth) override;
    void findAllGroups(vexo::ADObject& user) override;
    void findAllGroupsForForeignUser(vexo::ADObject& user, const vexo::ADAttribute* sids) override;

    // --- Domains (adagent_domaininfo.cpp) ---
    vexo::SID agentDomainSid() override { return getDomainSid(); }
    // Copies of domainInfo's entries taken under domainInfoMutex.
    vexo::ADObjectList getDomainInfoList() override;
    // The zone hierarchy's ways to the agent: the flush task and the name
    // parser (findComputer below is the third).
    void scheduleAllCacheFlush() override { ScheduleBGAllCacheFlush(); }
    vexo::NameAgent* nameAgent() override { return this; }
    // The parents of member: the joined domain's domain-local (and, for a
    // user of the joined domain, global) groups; another domain's global
    // groups; universal groups unless hint is 4 or the domain is in mixed
    // mode. Failures of other domains and of the global catalog are
    // swallowed, the joined domain's raised.
    void searchParentGroups(vexo::ADObject& user, const std::string& member, unsigned hint, int depth);
    // Proves the TGT in creds genuine: a service ticket to host/<joined
    // host> that the host keytab decrypts, handed to ticket (nothing when
    // verification is off). KerberosException, IOException "Cannot open
    // ktab %s".
    void verifyCredentials(krb5_context context, krb5_creds* creds, const std::string& principal,
                           vexo::TicketHolder& ticket) override;

    // --- Computer object and zone (adagent_computer.cpp) ---

    // The agent's computer object: by GUID once computerGuid is known, else
    // by the machine account's name under the joined domain. binding null:
    // dcBinding. BaseException "Unable to fetch our computer object from
    // AD: %s" (1027) when it cannot be had (also for a name that is not
    // unique).
    vexo::ADObject findComputer(ADBind* binding, bool readCache) override;
    // The computer object is readable through binding and not disabled.
    bool isComputerAccountEnabled(ADBind* binding);
    // Writes the two site names onto the computer object when they differ
    // (letter case ignored); daemon mode only; failures logged.
    void updateSiteInfo2ComputerObject(const std::string& preferredSite, const std::string& subnetSite);
    // Stores the computer object's GUID and domain SID and follows its zone:
    // another zone or schema version switches the agent's zone, flushes
    // every cache and rebuilds the hierarchy's first level. Failures of the
    // library's family are logged.
    void searchAndStoreGUID();

    // --- Binding upkeep (adagent_refresh.cpp) ---

    // One pass of site load balancing: connected bindings whose controller
    // is outside the closest site move to a live controller of it (the
    // joined domain's and the global catalog's only where the computer
    // object can be read), the preferred site is followed and krb5.conf
    // names the new controllers. True (and nothing done) while paged
    // searches are open: call again soon.
    bool refreshBindings();
    // One ageing pass: idle bindings closed, disconnected ones reconnected
    // (the same controller, or the domain's best when fail-over is allowed),
    // krb5.conf and the credential renewal task follow reconnections.
    void ageBindings();
    // A live controller of the closest site for the domain (gc: a global
    // catalog); "" when none.
    std::string getBestLocalSiteDC(const std::string& domain, bool gc);
    // "agentrix.binding.refresh.force" asks for load balancing and the
    // binding has been connected for "agentrix.binding.refresh.interval".
    bool forceRefreshBinding(ADHealingBinding* binding);

    // --- Machine-password change (adagent_pwdchange.cpp, adagent_creds.cpp) ---

    // The ticket's key version number; KerberosException "kvnoFromCreds:...".
    int kvnoFromCreds(krb5_creds* creds);
    // A binding on the machine's current credentials and a password-change
    // ticket from the keytab; false (WARN) when that fails or dcBinding is
    // not healthy.
    bool krbCacheBind(std::shared_ptr<ADBinding>& binding, krb5_creds* creds);
    // A binding with the default password of a reset computer account and a
    // password-change ticket from that password; raises after an ERROR.
    void krbResetBind(std::shared_ptr<ADBinding>& binding, krb5_creds* creds);
    // Hands the new password to Samba when it shares the account; never
    // raises. The failure (logged WARN) when Samba's copy could not be
    // updated; nothing when it was, or when Samba has none to update.
    std::optional<VEXOException> sambaSync(const std::string& password);
    // "No password change attempt since last adagent restart", or the last
    // attempt's time and status.
    std::string pwdChangeReport();
    // The calling thread's Kerberos traffic for domain goes to its first
    // password-change controller; clearForcedKdc undoes it.
    void setKPasswdServer(const std::string& domain);
    static void clearForcedKdc();
    static const char* pwdChangeStateName(int state);
    static const char* pwdChangeStatusText(int status);
    // A "Verify Password" retry, run by the time queue (under
    // pwdChangeMutex).
    void pwdChangeRetry();
    // The machine and its steps, always under pwdChangeMutex; what
    // changePassword answers.
    bool pwdChangeFSM();
    void pwdChangeStart();
    void pwdChangeExchange();
    void pwdChangeVerify();
    void pwdChangeKeytab();
    void pwdChangePost();
    // Whether the failed step is retried in a "Verify Password" event.
    bool pwdChangeReschedule();
    // Ends the change with status; the secrets are wiped.
    void pwdChangeDone(int status);
    // The sealed http proxy credential, sealed again under the new key.
    void resealHttpProxyCredential();

    // --- Whole-cache flush (adagent_flush.cpp) ---

    // Posts a FlushAllCaches task on the time queue "bg-SECOND" when it
    // exists.
    static void ScheduleBGAllCacheFlush();
    // Empties both object caches and the authorization store, restarts the
    // name-service cache and queues the repopulation of the users.
    void flushAllCaches();

    // --- Names and small members (adagent_names.cpp, adagent_misc.cpp) ---

    // Splits a name into account and domain (the joined domain when it
    // names none); a service principal name that parseName refuses is split
    // as such. True when the domain was given and is no alternate UPN
    // suffix.
    bool crackName(const std::string& name, std::string& account, std::string& domain);
    // With check, whether the domain of the object's "_dn" is blocked; the
    // reason names the object.
    bool isObjectBlocked(bool check, const std::string& name, vexo::ADObject& object, std::string& reason);
    // The name under which an NTLM log-in looks the user up: a plain
    // account name gets the domain's NTLM name and the first separator.
    // BaseException (1036) with the parser's text for a blocked name.
    std::string resolveNtlmUserName(const std::string& user, const std::string& domain);
    // Schedules the authorization store's background reload.
    void onConnect();
    // Nothing with the permissive FIPS hooks.
    void cleanNonFipsEncTypes();
    std::string getNote();
    void setNote(const std::string& text);
    // Copies taken under stateMutex.
    std::string getZoneGuid() const;
    std::string getSite() const;
    std::string getForest() const;
    vexo::Guid getComputerGuid() const;
    vexo::SID getDomainSid() const;

    // --- Global-catalog search and user lists (adagent_computer.cpp) ---

    // Every page of a subtree search of the global catalog, else (only when
    // it cannot be reached) of dcBinding with dcAttrs; the result is
    // remembered by a search marker in gcCache. Other failures are raised.
    vexo::ADObjectList searchGCorDC(const std::string& filter, const std::string& base, const char* const* gcAttrs,
                                    const char* const* dcAttrs, const vexo::CacheOps& cacheOps);
    // The users named and the members of the groups named, added to result;
    // a name that cannot be had is logged with the operation text.
    void getUsersAndGroups(const std::vector<std::string>& users, const std::vector<std::string>& groups,
                           vexo::ADObjectSet& result, const std::string& operation);

    // --- Trust discovery (adagent_trusts.cpp) ---

    // Rebuilds domainInfo from the directory (or, at the first call of a
    // process, from the setting "trusts"). True when it was rebuilt without
    // failures; TryAgainException when nothing may be published yet.
    bool updateDomainInfoMap();
    // "agentrix.ldap.trust.local.domain.only": domainInfo holds the joined
    // domain alone.
    bool trustLocalDomainOnly();
    // The NetBIOS names of the forest's domains into the NTLM domain map;
    // binding null: dcBinding's cached search.
    void addDomainListToForestNTLMMap(const std::string& forest, ADBind* binding);
    // Sets "nETBIOSName" on the entries and fills the NTLM domain map.
    void chkNtlmDomainNames(vexo::ADObjectList& list, const char* const* attrs);
    // krb5.conf names the realms of domainInfo and the alternate suffixes;
    // TryAgainException "start up not complete" before post-start.
    void updateKrb5ConfWithDomains();

    // --- Prevalidation tickets (adagent_preval.cpp) ---

    // Caches a service ticket and the salt of every user the
    // "agentrix.prevalidate." lists name; drops those of users left out.
    void updateUserServiceTickets();
    void getAllowedUsers(vexo::ADObjectSet& result, const std::string& allowUsersKey,
                         const std::string& allowGroupsKey, const std::string& denyUsersKey,
                         const std::string& denyGroupsKey, const std::string& operation);
    void addAllZoneUsers(vexo::ADObjectSet& result);
    // The encoded ticket for the user's prevalidation principal.
    std::string getUserServiceTicket(vexo::ADObject user);
    // The user's salt from the KDC; empty when it gave none.
    std::string getUserKDCSalt(vexo::ADObject user);
    void preparePrevalidationCreds(const std::string& kerberosName, krb5_creds& creds, std::string& serviceName);

    // --- Life cycle ---

    // Logs INFO "agent shutting down" and raises shuttingDown, which long
    // walks (controller sweeps, the network state's refresh) check to stop.
    void shutdown();
    bool isShuttingDown() const override { return shuttingDown; }

    // The joined domain and the forest, for name parsing.
    std::string agentDomain() const override { return domain; }
    std::string agentForest() const override { return getForest(); }

    // --- Members (declaration order of the full agent) ---

    // Joined domain, upper case.
    std::string domain;
    // The joined domain's SID (from the computer object); under stateMutex.
    vexo::SID domainSid;
    // Forest root domain (upper case once postStart read it); under
    // stateMutex.
    std::string forest;
    // The forest's configuration naming context; under stateMutex.
    std::string configurationNC;
    // The agent's own Kerberos context, shared by its bindings.
    vexo::KerberosContext krbContext;
    // The binding to the joined domain and to the global catalog: entries
    // of bindings (not owned separately).
    ADCacheBinding* dcBinding = nullptr;
    ADCacheBinding* gcBinding = nullptr;
    // Lifetime asked for machine credentials (seconds).
    int32_t tgtLifetime = 86400;
    // End of the machine TGT (seconds since the epoch).
    std::atomic<int64_t> tgtEndTime{0};
    // The agent's site; under stateMutex.
    std::string site;
    // Upper-cased domain name (or "$") -> its caching binding.
    std::map<std::string, std::unique_ptr<ADCacheBinding>> bindings;
    // Guards bindings.
    vexo::Mutex bindingsMutex;
    // Serialises updates of domainInfo.
    vexo::Mutex domainInfoUpdateMutex;
    // Guards domainInfo.
    vexo::Mutex domainInfoMutex;
    // Guards altUpnSuffixes.
    vexo::Mutex altUpnMutex;
    // Serialises machine-password changes.
    vexo::Mutex pwdChangeMutex;
    // Serialises machine-credential acquisition.
    vexo::Mutex initCredsMutex;
    // start connects the first bindings.
    std::atomic<bool> starting{false};
    // Start-up has completed.
    std::atomic<bool> started{false};
    // postStart runs.
    std::atomic<bool> postStartRunning{false};
    // Machine credentials were acquired once.
    std::atomic<bool> haveInitCreds{false};
    // Namespace of the name-based GUIDs of foreign objects.
    vexo::Guid foreignObjectNamespace;
    // The joined zone's GUID, 32 hexadecimal digits; empty: no zone. Under
    // stateMutex.
    std::string zone;
    // NTLM (NetBIOS) <-> AD domain names.
    std::unique_ptr<vexo::NtlmDomainMap> ntlmDomainMap;
    // In daemon mode the machine's principal and its credential cache
    // ("FILE:" + "agentrix.krb5.ccache.file"); otherwise empty until
    // setCredentialCache.
    std::string machinePrincipal;
    std::string machineCCache;
    // Known domains and trusts: entries with "cn" (upper case), the SID,
    // "trustDirection"... Never null.
    vexo::ADObjectList domainInfo;
    // 0 not known yet, 1 the last discovery took an outbound trust, 2 it
    // did not.
    std::atomic<int> outboundTrustState{0};
    // Short-lived copies of users' fresh TGTs; lifetime
    // "agentrix.transient.cred.expiration" (seconds, default 60).
    std::unique_ptr<vexo::CredStore> credStore;
    // userAuthEntryKey -> the key's record, encrypted.
    std::map<std::string, vexo::SecretStore> userAuthInfo;
    // 256 random bytes of this process; zero-filled when the agent goes.
    std::string userAuthKey;
    // Guards userAuthInfo and the process-wide cipher of its records.
    vexo::Mutex userAuthInfoMutex;
    // Serialises the replay-cache step of incoming AP-REQs.
    vexo::Mutex apReqMutex;
    // Set by shutdown(); read from other threads.
    std::atomic<bool> shuttingDown{false};
    bool daemonMode = false;
    // The next credential refresh must fetch a new machine TGT.
    std::atomic<bool> reacquireTGT{false};
    // The machine-password change's state; under pwdChangeMutex.
    vexo::PwdChangeRecord pwdChange;
    // The computer object's GUID; null until found. Under stateMutex.
    vexo::Guid computerGuid;
    // The object caches of the domain-controller and global-catalog
    // bindings; set by the program that creates the agent, not owned.
    vexo::VexoCache* dcCache = nullptr;
    vexo::VexoCache* gcCache = nullptr;
    // Forest (lower case) -> its alternate UPN suffixes.
    std::map<std::string, std::vector<std::string>> altUpnSuffixes;
    // Guards note.
    vexo::Mutex noteMutex;
    std::string note;
    // Guards the texts that start-up and the site and zone upkeep write
    // while other threads read them: domainSid, forest, configurationNC,
    // site, zone, computerGuid.
    mutable vexo::Mutex stateMutex;
};

// Posts the ageing pass on the time queue "bg-MAIN": every interval seconds
// ("TimeWorkerAgeBindings"), or once at once with 0 ("FastAgeBindings").
// False when the queue does not exist.
bool scheduleAgeBindings(long interval);
// The ageing event: ageBindings on the process's agent, every failure
// logged.
void TimeWorkerAgeBindings(void* argument);

// The SID that marks a Kerberos realm of another kind in domainInfo.
inline constexpr const char* MIT_REALM_PLACEHOLDER_SID = "S-1-5-21-11-11-11";
