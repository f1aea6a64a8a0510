// The trust objects of one domain, for the network state's trust listing:
// the global catalog first, a controller of the domain when the global
// catalog cannot be reached.
#include "agent/adagent.h"
#include "agent/adagent_internal.h"
#include "agent/agent_kerberos_ops.h"
#include "agent/domain_info.h"

#include "adobject/entry_value.h"
#include "binding/adbinding.h"
#include "binding/binding.h"
#include "cache/adcachebind.h"
#include "discovery/netstate.h"
#include "krb5/krb5conf_edit.h"
#include "msrpc/ntlmdomainmap.h"
#include "objecthelper/extschema.h"
#include "objecthelper/marker_object_helper.h"
#include "objecthelper/zonehier.h"
#include "discovery/directory_access.h"
#include "krb5/machine_ccache.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/osutil.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "wire/dn.h"
#include "wire/sid.h"

#include <strings.h>

#include <cstdlib>
#include <memory>
#include <set>

namespace {

using vexo::agent_detail::domainInfoLogger;

// "agentrix.ldap.trust.timeout": its leading number of seconds, 5 when unset.
long trustTimeout()
{
    return vexo::Props().getInt("agentrix.ldap.trust.timeout", 5);
}

}  // namespace

// Returns true once either search has completed, even with nothing found. Results are appended to
// the list given, not put in place of its content. Both kinds of failure are logged and end in
// false, so VEXOExceptions from the searches do not reach the caller.
bool ADAgent::getDomainTrusts(const std::string& domain, const std::string& site, const std::string& filter,
                              const char* const* attrs, vexo::ADObjectList& out)
{
    const long timeout = trustTimeout();
    const vexo::LoggerPtr& logger = domainInfoLogger();
    VEXO_LOG(logger, vexo::Logger::DEBUG, "Searching %s site:%s for trust objects", domain.c_str(), site.c_str());

    // Opens a new binding for each attempt and drops it on return. Results are appended only after
    // the search has succeeded, so a failed catalog attempt leaves nothing behind that the
    // controller attempt could duplicate.
    const auto searchTrusts = [&](bool gc) {
        // No primary binding yet: the machine's credentials.
        const std::unique_ptr<vexo::DomainReader> binding =
            vexo::directoryAccess().openDomain(domain, vexo::getMachineCCacheName(), gc, site);
        binding->setSearchTimeout(timeout, 0);
        const vexo::ADObjectList found = binding->search(filter, "", attrs, 2, 0, false, false);
        // A null list is replaced even when the search found nothing, so after true the caller can
        // iterate without a test.
        if (!out)
            out = vexo::ADObjectList();
        if (found)
            out->insert(out->end(), found->begin(), found->end());
    };

    try {
        searchTrusts(true);
        return true;
    } catch (const VEXOException& first) {
        // Only an unreachable server justifies the second attempt. Other errors say something
        // about the trust itself, and a controller is not asked.
        if (!isServerUnavailable(&first)) {
            VEXO_LOG(logger, vexo::Logger::INFO, "%s trust object may be invalid: %s ", domain.c_str(), first.what());
            return false;
        }
    }
    VEXO_LOG(logger, vexo::Logger::DEBUG, "Can't contact domain %s GC, trying DC", domain.c_str());
    try {
        searchTrusts(false);
        // A controller holds the objects of its own domain, while the global catalog covers the
        // whole forest, so this success may be a shorter list.
        VEXO_LOG(logger, vexo::Logger::INFO,
                 "%s GC unavailable. Some forest and domain trust relationships may be unavailable", domain.c_str());
        return true;
    } catch (const VEXOException& second) {
        if (isServerUnavailable(&second))
            VEXO_LOG(logger, vexo::Logger::INFO,
                     "%s unavailable. Some forest and domain trust relationships may be unavailable", domain.c_str());
        else
            VEXO_LOG(logger, vexo::Logger::INFO, "%s trust object may be invalid: %s", domain.c_str(), second.what());
        return false;
    }
}

// --- Discovery of the domain-information list ---

namespace {

const std::string& trustFilter()
{
    // Two kinds of object come back: trustedDomain objects describe trusts, and DomainDNS objects
    // are the domains themselves. updateDomainInfoMap treats the second kind as members of the
    // forest.
    static const std::string filter = "(|(objectCategory=trustedDomain)(objectCategory=DomainDNS))";
    return filter;
}

// The trust objects' attributes, in the order the trusts are read.
const char* const* trustAttributes()
{
    static const char* const attrs[] = {"objectCategory",   "cn",        "securityIdentifier",
                                        "trustAttributes",  "trustDirection", "msDS-TrustForestTrustInfo",
                                        "trustType",        "flatName",  nullptr};
    return attrs;
}

const char* const* crossRefAttributes()
{
    static const char* const attrs[] = {"cn", "nETBIOSName", "nCName", nullptr};
    return attrs;
}

// The nETBIOSName condition leaves out the cross references of partitions that are not domains,
// such as the configuration and schema partitions.
constexpr const char* kCrossRefFilter = "(&(objectCategory=crossRef)(nETBIOSName=*))";
// Ends in a comma because the DN of the forest root is appended: for example.com the search base
// is CN=Partitions,CN=Configuration,DC=example,DC=com.
constexpr const char* kPartitionsPrefix = "CN=Partitions,CN=Configuration,";
constexpr vexo::CacheOps kTrustOps = 7;
using vexo::agent_detail::kSubtree;
// Trust attribute bits and directions.
constexpr int kNonTransitive = 0x4;
using vexo::agent_detail::kForestTransitive;
using vexo::agent_detail::kWithinForest;
constexpr int kInbound = 1;
constexpr int kOutbound = 2;
constexpr int kTwoWay = 3;
// A value of trustType. It is the same number as kTwoWay, which belongs to trustDirection, so the
// two must not be exchanged.
constexpr int kMitRealm = 3;

// A missing attribute and one without leading digits both give 0, so callers cannot tell them from
// a stored 0.
int intAttr(vexo::ADObject entry, const char* name)
{
    const std::string value = vexo::entryValue(entry, name);
    return value.empty() ? 0 : static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
}

using vexo::agent_detail::sidText;

// Tells whether the configuration orders a trust to be treated as outbound. The whole name is
// compared without regard to case. It changes the handling of two-way trusts; inbound ones take
// the other path regardless.
bool forcedOutbound(const std::string& name)
{
    const std::shared_ptr<const vexo::ValueList> forced =
        vexo::Props().getValueList("agentrix.one-way.x-forest.trust.force", "");
    if (!forced)
        return false;
    for (const std::string& entry : *forced)
        if (strcasecmp(entry.c_str(), name.c_str()) == 0)
            return true;
    return false;
}

bool anyEntryNamed(const std::string& name, const vexo::ADObjectList& list)
{
    return ADAgent::isDomainInList(name, list, false);
}

}  // namespace

// When discovery is switched off, replaces the domain list by one entry for the joined domain,
// built from saved settings and the NTLM map. True tells updateDomainInfoMap that its work is
// done; false means nothing was changed.
bool ADAgent::trustLocalDomainOnly()
{
    static const char* const key = "agentrix.ldap.trust.local.domain.only";
    const std::string value = vexo::toLower(vexo::Props().getValue(key));
    // "Yes", "TRUE" and "1" switch discovery off; an unset property or any other text leaves it
    // on.
    if (value != "true" && value != "yes" && value != "1")
        return false;
    const vexo::LoggerPtr& logger = domainInfoLogger();
    VEXO_LOG(logger, vexo::Logger::INFO, "tolvenor.conf set to disable domain trust discovery  (%s = true)", key);
    const std::string joined = vexo::loadSettingOrDefault("domain", "");
    const std::string hostSid = vexo::loadSettingOrDefault("hostsid", "");
    // Fills the map that the lookup below reads, so the order matters. It throws when there is no
    // binding to the joined domain, and that exception leaves this method; only a failed lookup is
    // tolerated and gives an empty name.
    addDomainListToForestNTLMMap(joined, nullptr);
    std::string netbios;
    try {
        netbios = ntlmDomainMap->getNtlmDomain(joined);
    } catch (const VEXOException&) {
        netbios.clear();
    }
    vexo::ADObject entry;
    entry["_dn"] = vexo::domainToDN(joined);
    entry["cn"] = joined;
    // The saved SID is the computer's, so its last part is removed: S-1-5-21-1-2-3-1104 gives
    // S-1-5-21-1-2-3. Without a SID on this entry, domainFromSID cannot map accounts of the joined
    // domain.
    if (!hostSid.empty())
        entry.setSID(vexo::SID(hostSid).domainSID().toString());
    entry["trustAttributes"] = kWithinForest;
    entry["trustDirection"] = kTwoWay;
    entry["trustType"] = 2;
    entry["nETBIOSName"] = netbios;
    entry["flatName"] = netbios;
    entry["_Foreign"] = "FALSE";
    // Taken only after the directory search and the name lookup, so readers of the list do not
    // wait for the network.
    vexo::Lock lock(domainInfoMutex);
    domainInfo->clear();
    domainInfo->push_back(entry);
    // The same value updateDomainInfoMap stores when it has met no outbound trust.
    outboundTrustState = 2;
    DumpDomainList("Did not search for trusted domains", "", domainInfo);
    return true;
}

// Reads the cross references of a forest and puts their DNS and NetBIOS names into the NTLM map.
// With a null binding the search goes through the joined domain's binding; a caller asking about
// another forest passes its own. An empty forest name does nothing.
void ADAgent::addDomainListToForestNTLMMap(const std::string& forest, ADBind* binding)
{
    if (forest.empty())
        return;
    const std::string base = vexo::domainToDN(forest);
    VEXO_LOG(domainInfoLogger(), vexo::Logger::DEBUG, "addDomainListToForestNTLMMap for Domain %s.", base.c_str());
    const std::string searchBase = kPartitionsPrefix + base;
    vexo::ADObjectList found(nullptr);
    if (binding != nullptr) {
        found = binding->search(kCrossRefFilter, searchBase, crossRefAttributes(), kSubtree, 0, false, false);
    } else {
        if (dcBinding == nullptr)
            throw BaseException(__FILE__, __LINE__, "no binding to the joined domain", 0);
        found = dcBinding->search(kCrossRefFilter, searchBase, crossRefAttributes(), kSubtree, 0, kTrustOps, false,
                                  false);
    }
    if (found)
        ntlmDomainMap->addDomainObjects(found, false);
}

// Gives each entry a NetBIOS name, trying in turn its own nETBIOSName, its flatName, the NTLM map
// and finally its trust object. Names found on objects are added to the map, so later lookups
// succeed there.
void ADAgent::chkNtlmDomainNames(vexo::ADObjectList& list, const char* const* attrs)
{
    const vexo::LoggerPtr& logger = domainInfoLogger();
    VEXO_LOG(logger, vexo::Logger::DEBUG, "Discovered Domains (count=%d)...", static_cast<int>(list->size()));
    for (vexo::ADObject entry : *list) {
        const std::string name = vexo::entryValue(entry, "cn");
        std::string netbios = vexo::entryValue(entry, "nETBIOSName");
        if (netbios.empty())
            netbios = vexo::entryValue(entry, "flatName");
        if (netbios.empty()) {
            VEXO_LOG(logger, vexo::Logger::DEBUG, "Checking domain map file or auto discovered domain map for %s",
                     name.c_str());
            netbios = ntlmDomainMap->getNtlmDomain(name);
        } else {
            VEXO_LOG(logger, vexo::Logger::DEBUG, "Adding %s : %s to NTLM Domain map", name.c_str(), netbios.c_str());
            ntlmDomainMap->addMap(name, netbios);
        }
        if (netbios.empty()) {
            VEXO_LOG(logger, vexo::Logger::DEBUG, "Checking AD trust info for %s", name.c_str());
            try {
                vexo::ADObject trust = find(vexo::entryValue(entry, "_dn"), attrs, kTrustOps);
                // An object carrying _negativeResponse stands for a recorded miss, not for a
                // trust, and is treated like no answer.
                if (trust && !vexo::isEmptyObject(trust) && !trust.attributeExists("_negativeResponse", false)) {
                    netbios = vexo::entryValue(trust, "flatName");
                    if (!netbios.empty())
                        ntlmDomainMap->addMap(name, netbios);
                }
            } catch (const VEXOException&) {
                VEXO_LOG(logger, vexo::Logger::DEBUG, "Can't find trust info for %s", name.c_str());
            }
            if (netbios.empty()) {
                VEXO_LOG(logger, vexo::Logger::INFO,
                         "Unable to discover NTLM domain name for %s.Please add it to the domain.conf mapping file",
                         name.c_str());
                // The entry stays in the list, only without a nETBIOSName.
                continue;
            }
        }
        // Written also when the name came from flatName or the map, so readers need to look at one
        // attribute only.
        entry["nETBIOSName"] = netbios;
        VEXO_LOG(logger, vexo::Logger::DEBUG, "%s : %s", name.c_str(), netbios.c_str());
    }
}

// Copies the domain and suffix lists, each under its own mutex, and edits krb5.conf from the
// copies. The locks are never nested and none of them is held during the file work. Before
// start-up is complete it asks the caller to try again.
void ADAgent::updateKrb5ConfWithDomains()
{
    if (!started)
        throw vexo::TryAgainException(__FILE__, __LINE__, "start up not complete", 0);
    const vexo::LoggerPtr& logger = domainInfoLogger();
    VEXO_LOG(logger, vexo::Logger::DEBUG, "%s", "Searching for domains for krb5.conf");
    vexo::DomainSiteList pairs;
    {
        vexo::Lock lock(domainInfoMutex);
        for (vexo::ADObject entry : *domainInfo) {
            pairs.emplace_back(vexo::entryValue(entry, "cn"), vexo::entryValue(entry, "_SITE"));
            VEXO_LOG(logger, vexo::Logger::DEBUG, "krb5Conf: Domain: %s, Site:%s", pairs.back().first.c_str(),
                     pairs.back().second.c_str());
        }
    }
    vexo::AltUpnMap altUpn;
    {
        vexo::Lock lock(altUpnMutex);
        altUpn = altUpnSuffixes;
    }
    // Without a binding the server name is passed as an empty string.
    const std::string server = dcBinding != nullptr ? dcBinding->getServer() : std::string();
    vexo::updateKrb5Conf(vexo::joinedHostName(), domain, server, pairs, &altUpn, nullptr);
}

// True means the list was rebuilt without failures or discovery is switched off. False means it
// was loaded from the cache, or stored although some searches failed. TryAgainException means the
// domain list found at entry was kept.
bool ADAgent::updateDomainInfoMap()
{
    const vexo::LoggerPtr& logger = domainInfoLogger();
    VEXO_LOG(logger, vexo::Logger::DEBUG, "%s", "start updateDomainInfoMap");
    // Serialises whole updates. domainInfoMutex is taken separately for access to the shared list,
    // so lookups such as domainFromSID can go on during the long directory searches.
    vexo::Lock updating(domainInfoUpdateMutex);
    if (trustLocalDomainOnly())
        return true;
    bool altUpnEmpty = false;
    {
        vexo::Lock lock(altUpnMutex);
        altUpnEmpty = altUpnSuffixes.empty();
    }
    if (altUpnEmpty)
        loadAltUPNFromFile();

    {
        vexo::Lock lock(domainInfoMutex);
        // Used only while the list is empty, typically on the first call. The next call finds
        // entries and goes on to the directory. This comes before the connection test so that a
        // disconnected agent still gets its domains.
        if (domainInfo->empty() && ReadTrustsCache(domainInfo)) {
            ntlmDomainMap->addDomainObjects(domainInfo, true);
            updateAltUPN4LocalForest();
            DumpDomainList("Using domainInfoMap from cache", "", domainInfo);
            return false;
        }
    }
    if (!isConnected())
        throw vexo::TryAgainException(__FILE__, __LINE__,
                                      "Skipping trusted domains update because the system is in disconnected mode", 0);
    VEXO_LOG(logger, vexo::Logger::DEBUG, "%s", "Getting NTLM to AD Domain map within our forest ...");
    const std::string forestRoot = getForest();
    addDomainListToForestNTLMMap(forestRoot, nullptr);

    VEXO_LOG(logger, vexo::Logger::DEBUG, "%s", "Refreshing domain info map");
    vexo::ADObjectList found = searchGCorDC(trustFilter(), "", trustAttributes(), trustAttributes(), kTrustOps);
    VEXO_LOG(logger, vexo::Logger::DEBUG, "searchGCorDC returns %d objects", static_cast<int>(found->size()));
    // A second name for the same list, not a copy: helpers that receive found see each erasure and
    // addition made through this reference.
    vexo::ADObjectListImpl& list = *found;
    // held keeps outbound trusts taken out of the list until a zone proves to need them; zoned
    // collects the entries to be added for zone users.
    vexo::ADObjectList held;
    vexo::ADObjectList zoned;
    int failures = 0;
    bool outbound = false;
    bool zonedUsers = false;
    const bool trustEnabled = vexo::Props().getBool("agentrix.ldap.trust.enabled", true);

    // Each path either drops the entry or advances the iterator. Domains found behind a trust are
    // appended during the loop and visited by it later, so the list type has to keep iterators
    // valid when it grows.
    for (auto it = list.begin(); it != list.end();) {
        // Tested again for each entry because probing a remote domain can take long. Throwing here
        // is harmless to the stored list, which is replaced only at the end.
        if (!isConnected())
            throw vexo::TryAgainException(
                __FILE__, __LINE__, "Stopping trusted domains update because the system is in disconnected mode", 0);
        if (shuttingDown)
            throw vexo::TryAgainException(__FILE__, __LINE__,
                                          "Stopping trusted domain update because system is shutting down", 0);
        vexo::ADObject object = *it;
        const std::string name = domainInfoName(object);
        VEXO_LOG(logger, vexo::Logger::DEBUG, "Category=%s name=%s sid=%s", object.getCategory().c_str(),
                 vexo::entryValue(object, "_dn").c_str(), sidText(object).c_str());
        // Moves the iterator to the following entry, so a continue without an increment has to
        // come after it; otherwise an entry would be skipped.
        const auto drop = [&]() { it = list.erase(it); };
        if (vexo::NetworkState::isDomainBlocked(name)) {
            VEXO_LOG(logger, vexo::Logger::DEBUG, "Skipping (tolvenor.conf) excluded domain trust %s", name.c_str());
            drop();
            continue;
        }
        object["cn"] = name;
        if (object.getCategory() == "Domain-DNS") {
            // Application partitions (DomainDnsZones, ForestDnsZones) are
            // Domain-DNS objects too, but no domain: they carry no SID.
            if (object.getSID().isNull()) {
                VEXO_LOG(logger, vexo::Logger::DEBUG, "Skipping partition without a domain SID %s", name.c_str());
                drop();
                continue;
            }
            setDomainSite(name, object, "DomainDNS");
            // A domain object carries no trust attributes, so the values of a two-way trust within
            // the forest are filled in for those who read the list.
            object["trustDirection"] = kTwoWay;
            object["trustAttributes"] = kWithinForest;
            object["trustType"] = 2;
            ++it;
            continue;
        }
        // A domain of the forest can appear both as a domain object and as a trust object. The
        // trust object is the one removed.
        if (isDomainInList(name, found, true)) {
            VEXO_LOG(logger, vexo::Logger::DEBUG, "Removing duplicate of a forest domain from list %s", name.c_str());
            drop();
            continue;
        }
        // A search result may come without its trust attributes, so the full object is fetched by
        // DN.
        if (!object.attributeExists("trustAttributes", true)) {
            try {
                vexo::ADObject fetched = find(vexo::entryValue(object, "_dn"), trustAttributes(), kTrustOps);
                // The exception goes no further than the handler just below, so an empty answer
                // and a failed fetch both drop the entry. Neither counts as a failure of the
                // discovery.
                if (vexo::isEmptyObject(fetched))
                    throw KerberosException(static_cast<int>(KRB5_REALM_UNKNOWN),
                                            vexo::stringPrintf("No such domain: %s", name.c_str()), __FILE__,
                                            __LINE__);
                fetched["cn"] = name;
                // The list element is replaced along with the local handle; otherwise the later
                // passes would still read the incomplete object. The cn had to be set again
                // because the fetched object is a different one.
                object = fetched;
                *it = object;
            } catch (const VEXOException&) {
                VEXO_LOG(logger, vexo::Logger::INFO, "Can't find trust information for %s", name.c_str());
                drop();
                continue;
            }
        }
        if (skipDomainOrTrust(name, object, found)) {
            drop();
            continue;
        }
        // Comes after the branch for domain objects, so the domains of the own forest stay in the
        // list even with trust search disabled.
        if (!trustEnabled) {
            VEXO_LOG(logger, vexo::Logger::DEBUG, "Trust search disabled.  No transitive trust info retrieved for %s",
                     name.c_str());
            drop();
            continue;
        }
        // Read after the possible second fetch. The three numbers are fixed here, so changes made
        // to the object below do not alter the decisions that follow.
        const int type = intAttr(object, "trustType");
        const int attributes = intAttr(object, "trustAttributes");
        const int direction = intAttr(object, "trustDirection");
        const long timeout = vexo::Props().getTime("agentrix.ldap.trust.timeout", "s", 5);
        if (type == kMitRealm) {
            // A plain Kerberos realm has no Windows domain SID, so a placeholder takes its place.
            object.setSID(MIT_REALM_PLACEHOLDER_SID);
            object["trustDirection"] = kOutbound;
            setDomainSite(name, object, "MIT domain");
        }
        const bool forced = forcedOutbound(name);
        VEXO_LOG(logger, vexo::Logger::DEBUG, "domain %s is forced out bound trust: %s", name.c_str(),
                 forced ? "true" : "false");
        // Applies to direction 1 only; a two-way trust, 3, is still probed.
        if (direction == kInbound && vexo::Props().getBool("agentrix.skip.inbound.trusts", false)) {
            VEXO_LOG(logger, vexo::Logger::DEBUG, "Skip probing inbound trusts %s", name.c_str());
            drop();
            continue;
        }
        // Direction 1 gives true, 3 gives true unless forced, and 2 gives false. A missing
        // direction reads as 0 and so is handled as outbound as well.
        const bool twoWay = direction == kInbound || (direction == kTwoWay && !forced);
        if (!twoWay) {
            // Marks that the zones have to be searched for foreign users later. Attributes of 0 or
            // with bit 0x4 qualify, as do forest trusts; the joined domain itself does not.
            if ((attributes == 0 || (attributes & (kNonTransitive | kForestTransitive)) != 0) && name != domain)
                zonedUsers = true;
            object["_Foreign"] = "TRUE";
            // A forced two-way trust is stored as 2 instead of 3, so isOutBoundTrust answers true
            // for its users.
            if (forced)
                object["trustDirection"] = kOutbound;
            // Set before the entry may be held back, so outboundTrustState records the trust even
            // when it does not reach the final list.
            outbound = true;
            if (vexo::Props().getBool("agentrix.skip.unused.outbound.trusts", false)) {
                VEXO_LOG(logger, vexo::Logger::DEBUG, "Outbound trust will be included if it has zoned users: %s",
                         name.c_str());
                // Saved before the erasure; the zone search below takes the entry back out of held
                // if users of that domain are in a zone.
                held->push_back(object);
                drop();
                continue;
            }
            setDomainSite(name, object, "outbound trust");
            ++it;
            continue;
        }

        const std::string site = setDomainSite(name, object, "inbound or two-way trust");
        // A trust that neither spans a forest nor lies within one leads to a single domain, so
        // there is nothing further to search behind it.
        if ((attributes & (kForestTransitive | kWithinForest)) == 0) {
            if ((attributes == 0 || (attributes & kNonTransitive) != 0) && name != domain)
                object["_Foreign"] = "TRUE";
            ++it;
            continue;
        }
        VEXO_LOG(logger, vexo::Logger::DEBUG, "Checking remote %s %s, %s trust, type: %d",
                 (attributes & kWithinForest) != 0 ? "domain" : "forest", name.c_str(),
                 direction == kTwoWay ? "two-way" : "inbound", type);
        vexo::ADObjectList remote;
        // The unreachable domain leaves the new list and the failure is counted. The comparison at
        // the end decides whether a list shortened in this way may replace the old one.
        if (!getDomainTrusts(name, site, trustFilter(), trustAttributes(), remote)) {
            ++failures;
            drop();
            continue;
        }
        // Only a forest trust to a root other than our own counts; those domains are marked
        // foreign and need their own NTLM name search.
        const bool otherForest = (attributes & kForestTransitive) != 0 && name != forestRoot;
        if ((attributes & kForestTransitive) != 0)
            object["_Foreign"] = "TRUE";
        for (vexo::ADObject other : *remote) {
            const std::string otherName = domainInfoName(other);
            if (other.getCategory() != "Domain-DNS" && skipDomainOrTrust(otherName, other, remote))
                continue;
            // Besides avoiding duplicates, this ends the walk: when two domains list each other as
            // trusts, the second finds the first already present and appends nothing.
            if (anyEntryNamed(otherName, found))
                continue;
            if (!site.empty())
                other["_SITE"] = site;
            other["cn"] = otherName;
            VEXO_LOG(logger, vexo::Logger::DEBUG, "Adding new domain to list %s", otherName.c_str());
            list.push_back(other);
            // Seen from here, the domains of another forest are reached through the trust to it,
            // so they are given its direction and type.
            if (otherForest) {
                other["_Foreign"] = "TRUE";
                other["trustDirection"] = direction;
                other["trustType"] = type;
            }
        }
        if (otherForest) {
            VEXO_LOG(logger, vexo::Logger::DEBUG, "Searching for NTLM Domain Names within forest %s", name.c_str());
            try {
                // The cross references of the other forest lie in its own configuration partition,
                // so a temporary binding is opened there. If this fails, the domain stays in the
                // list but the failure is counted.
                std::unique_ptr<ADBinding> binding = vexo::agentKerberosOps().makeBinding(
                    name, dcBinding->getCacheName(), dcBinding->getKerberosContext(), false, "", site);
                binding->setSearchTimeout(timeout, 0);
                addDomainListToForestNTLMMap(name, binding.get());
                binding->close();
            } catch (const VEXOException& failure) {
                VEXO_LOG(logger, vexo::Logger::WARN, "Failed to get NTLM names for domain %s: %s", name.c_str(),
                         failure.what());
                ++failures;
            }
        }
        ++it;
    }

    // Looks through the zone levels, the last one included, for users from domains not yet listed.
    // Levels without a schema are skipped, and an error ends the search as one failure while the
    // entries collected so far are kept.
    if (zonedUsers && trustEnabled) {
        try {
            vexo::ZoneHierarchy& hierarchy = vexo::ZoneHierarchy::instance();
            const int last = hierarchy.getZoneLevel();
            for (int level = 0; level <= last; ++level) {
                const std::shared_ptr<vexo::ExtSchema> schema = hierarchy.levelSchema(level);
                if (!schema)
                    continue;
                std::set<std::string> domains;
                schema->getDomainsOfForeignUsers(domains);
                for (const std::string& foreign : domains) {
                    const std::string upper = vexo::toUpper(foreign);
                    if (anyEntryNamed(upper, found)) {
                        VEXO_LOG(logger, vexo::Logger::DEBUG, "Foreign domain already in the list: %s", upper.c_str());
                        continue;
                    }
                    // A domain name that DNS does not know could not be contacted, so it gets no
                    // entry.
                    if (!isDNSKnownDomain(upper)) {
                        VEXO_LOG(logger, vexo::Logger::DEBUG, "Foreign domain not in DNS: %s", upper.c_str());
                        continue;
                    }
                    // Prefers the real trust object put aside in held. Only when there is none is
                    // an entry made up, as an outbound forest trust.
                    vexo::ADObject entry = extractDomainFromList(upper, held);
                    if (vexo::isEmptyObject(entry)) {
                        // For corp.example.com this gives
                        // CN=outboundTrust,DC=corp,DC=example,DC=com. No such object was read from
                        // the directory, so its GUID is derived through the marker helper instead.
                        const std::string dn = "CN=outboundTrust," + vexo::domainToDN(foreign);
                        entry["_dn"] = dn;
                        entry["cn"] = upper;
                        entry["trustDirection"] = kOutbound;
                        entry["trustAttributes"] = kForestTransitive;
                        entry["_Foreign"] = "TRUE";
                        entry.setGuid(vexo::MarkerObjectHelper::instance().getMarkerGuid(dn, true));
                    }
                    setDomainSite(upper, entry, "outbound trust (with zoned users)");
                    // Kept apart from the main list until the search is over. The presence test
                    // above looks at found only, so a domain met at two levels can be collected
                    // twice.
                    zoned->push_back(entry);
                }
            }
        } catch (const VEXOException&) {
            VEXO_LOG(logger, vexo::Logger::WARN, "%s", "Problem loading outbound child trust domains");
            ++failures;
        }
    }
    // Done before the name pass so that the added domains receive NetBIOS names as well.
    list.insert(list.end(), zoned->begin(), zoned->end());
    chkNtlmDomainNames(found, trustAttributes());

    for (auto it = list.begin(); it != list.end();) {
        const std::string name = domainInfoName(*it);
        // The test reads the list being shortened, so once one of two equal entries is erased the
        // other is no longer a duplicate and stays.
        if (isDuplicateDomain(name, found)) {
            VEXO_LOG(logger, vexo::Logger::DEBUG, "Found duplicate trusted domain entry: %s!", name.c_str());
            it = list.erase(it);
        } else {
            ++it;
        }
    }

    // Even the joined domain should have been found, so an empty result is taken as a failed
    // search and the stored list is left alone.
    if (list.empty()) {
        VEXO_LOG(logger, vexo::Logger::WARN, "%s", "Unable to discover any trusted domains including our own!");
        throw vexo::TryAgainException(__FILE__, __LINE__, "No trusts found", 0);
    }
    std::size_t current = 0;
    {
        vexo::Lock lock(domainInfoMutex);
        current = domainInfo->size();
    }
    VEXO_LOG(logger, vexo::Logger::DEBUG, "Trusted domain count: Current=%d New=%d", static_cast<int>(current),
             static_cast<int>(list.size()));
    if (failures > 0) {
        VEXO_LOG(logger, vexo::Logger::INFO, "Trusted domain discovery completed with %d failures", failures);
        // With failures the new list has to be longer. If 5 domains are stored, a new list of 5
        // with one failure is discarded and one of 6 is accepted. Without failures a shorter list
        // is accepted too, so removed trusts disappear.
        if (list.size() <= current)
            throw vexo::TryAgainException(__FILE__, __LINE__, "New trusted domain info discarded due to failures", 0);
        VEXO_LOG(logger, vexo::Logger::DEBUG, "%s",
                 "Updating trusted domain info with failures because additional domains were discovered");
    }
    // Reached only by an accepted list, so a discarded discovery does not overwrite the cache that
    // a later start reads.
    WriteTrustsCache(found);
    {
        vexo::Lock lock(domainInfoMutex);
        // The finished list is exchanged as a whole under the mutex, so readers see the old or the
        // new one, not a partly built state.
        domainInfo = found;
        outboundTrustState = outbound ? 1 : 2;
        DumpDomainList("Update domain object list complete", "", domainInfo);
    }
    return failures == 0;
}
