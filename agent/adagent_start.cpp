// The agent's start-up: the daemon's start sequence and its completion once
// the domain answers (postStart). Channel "base.adagent".
#include "agent/adagent.h"
#include "agent/adagent_internal.h"

#include "adobject/entry_value.h"
#include "binding/dnhelpers.h"
#include "cache/adcachebind.h"
#include "discovery/dcinfo.h"
#include "discovery/netstate.h"
#include "krb5/adhelpers.h"
#include "krb5/find_kdc.h"
#include "krb5/krb5ext/krb5ext.h"
#include "msrpc/ntlmdomainmap.h"
#include "objecthelper/zonehier.h"
#include "runtime/cmdexec.h"
#include "runtime/log.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"

#include <cerrno>
#include <cstdlib>

namespace {

const vexo::LoggerPtr& startLogger()
{
    static const vexo::LoggerPtr logger = vexo::getLogger("base.adagent");
    return logger;
}

constexpr int kNotJoinedRc = 1005;
constexpr int kNoRootRc = 1019;
const char* const kNullZone = "0123456789abcdef0123456789abcdef";

// Settings the agent saves are world-readable, queued on failure and
// written even when unchanged.
using vexo::agent_detail::save;

// The zone GUID of the settings, in its current form; old forms are
// converted and saved back.
std::string loadZoneSetting()
{
    std::string zone = vexo::loadSetting("zone");
    // "a1b2-c3d4" becomes "a1b2c3d4". Saving the result means the next start reads the plain form
    // and takes neither branch.
    if (zone.find('-') != std::string::npos) {
        std::string plain;
        for (char c : zone) {
            if (c != '-')
                plain += c;
        }
        zone = plain;
        VEXO_LOG(startLogger(), vexo::Logger::DEBUG, "Old kset.zone, converted to %s", zone.c_str());
        save("zone", zone);
    } else if (zone == "NULL") {
        // The word "NULL" is replaced by a constant of the same dashless form as other zones, so
        // later code needs no special case for it.
        zone = kNullZone;
        VEXO_LOG(startLogger(), vexo::Logger::DEBUG, "Old kset.zone, convert 'NULL' to %s", zone.c_str());
        save("zone", zone);
    }
    return zone;
}

// Clears the run flag of postStart on every way out.
class RunRelease {
public:
    // Keeps a reference, so the flag has to outlive this object. Copying is deleted because the
    // destructor of a copy would clear the flag while the run is still going on.
    explicit RunRelease(std::atomic<bool>& flag) : m_flag(flag) {}
    ~RunRelease() { m_flag = false; }
    RunRelease(const RunRelease&) = delete;
    RunRelease& operator=(const RunRelease&) = delete;

private:
    std::atomic<bool>& m_flag;
};

}  // namespace

// Loads the saved settings, creates the two bindings, connects and then calls postStart. A
// directory failure does not leave this method: it is logged, and started stays false unless
// postStart had already set it. A missing domain setting ends the process, and an empty one
// throws.
void ADAgent::start()
{
    VEXO_LOG(startLogger(), vexo::Logger::INFO, "%s", "===Agent Starting===");
    VEXO_LOG(startLogger(), vexo::Logger::INFO, "%s", "Version: tolvenor 5.6.1-330");
    // Both callbacks are placed on the context before the first getInitCreds below.
    krb5_set_dc_locator_callback(krbContext.get(), krb5_dc_locator_callback);
    krb5_set_gic_callback(krbContext.get(), gic_with_keytab_callback, nullptr, nullptr, nullptr);

    try {
        // Kept in upper case because domainFromSID compares it exactly with the cn of the list
        // entries, and because it becomes the default Kerberos realm.
        domain = vexo::toUpper(vexo::loadSetting("domain"));
    } catch (const VEXOException&) {
        VEXO_LOG(startLogger(), vexo::Logger::FATAL, "%s", "Missing domain information in /var/tolvenor");
        std::exit(1);
    }
    // This controller name serves only the warning here and the message of a failed start. After a
    // successful connect it is replaced by the server the binding really uses.
    std::string dc = vexo::NetworkState::getDCFromKset(domain, vexo::SERVICE_LDAP, false, false);
    if (dc.empty() && startLogger() && startLogger()->isLevelEnabled(vexo::Logger::WARN)) {
        startLogger()->logErrno(vexo::Logger::WARN, errno, __FILE__, __LINE__, __func__, "%s",
                                "Missing domain controller information in /var/tolvenor or the domain controller is "
                                "blocked");
    }
    try {
        // The setting is read before the lock is taken, so stateMutex is not held during file
        // access. Without the setting the site keeps its value and the start goes on.
        const std::string value = vexo::loadSetting("site");
        vexo::Lock lock(stateMutex);
        site = value;
    } catch (const VEXOException&) {
        if (startLogger() && startLogger()->isLevelEnabled(vexo::Logger::WARN))
            startLogger()->logErrno(vexo::Logger::WARN, errno, __FILE__, __LINE__, __func__, "%s",
                                    "Missing site information in /var/tolvenor.");
    }
    std::string zoneGuid;
    try {
        zoneGuid = loadZoneSetting();
        if (std::shared_ptr<vexo::ExtSchema> schema = vexo::ZoneHierarchy::instance().getSchema(1))
            schema->setZoneGuid(zoneGuid, true);
    } catch (const VEXOException&) {
        VEXO_LOG(startLogger(), vexo::Logger::ERROR, "%s", "Can't load zone info, using no zone");
        // Any failure to load the zone or hand it to the schema ends in an empty zone, which means
        // running without one, not in a failed start.
        zoneGuid.clear();
    }
    {
        vexo::Lock lock(stateMutex);
        zone = zoneGuid;
    }
    VEXO_LOG(startLogger(), vexo::Logger::DEBUG, "Connecting to domain %s, site %s, zone name %s ", domain.c_str(),
             getSite().c_str(), zoneGuid.empty() ? "No Zone" : zoneGuid.c_str());
    // Thrown outside the try block below, so the caller receives code 1005 before a realm is set
    // or a binding created.
    if (domain.empty())
        throw BaseException(__FILE__, __LINE__, "not joined", kNotJoinedRc);
    krb5_set_default_realm(krbContext.get(), domain.c_str());
    VEXO_LOG(startLogger(), vexo::Logger::DEBUG, "Re-establishing join to %s", domain.c_str());
    // While this is set, postStart returns at once, so a call from elsewhere cannot work with
    // half-prepared bindings.
    starting = true;

    try {
        cleanNonFipsEncTypes();
        dcBinding = getBinding(domain);
        gcBinding = getBinding("$");
        // Both bindings get the keytab callback before connect is called on the first of them.
        dcBinding->setGicCallback(gic_with_keytab_callback, vexo::gicCallbackData());
        gcBinding->setGicCallback(gic_with_keytab_callback, vexo::gicCallbackData());
        getInitCreds(false, true, false);
        findSite();
        dcBinding->connect("", "");
        dc = dcBinding->getServer();
        vexo::NetworkState::reportSuccess(dc);
        // Has to be cleared before the next call, or postStart would return without doing anything
        // and start-up would stay incomplete.
        starting = false;
        postStart();
        const std::string gc = gcBinding->getServer();
        // Only a global catalog that is connected is saved; otherwise the earlier setting stays as
        // it was.
        if (gcBinding->isConnected()) {
            VEXO_LOG(startLogger(), vexo::Logger::DEBUG, "save gc %s", gc.c_str());
            save("globalcatalog", gc);
        } else {
            VEXO_LOG(startLogger(), vexo::Logger::DEBUG, "not save gc %s", gc.c_str());
        }
        const std::string subnetSite = vexo::NetworkState::getSiteForDomain(domain);
        const std::string preferredSite = getSite();
        if (!preferredSite.empty() && !subnetSite.empty())
            updateSiteInfo2ComputerObject(preferredSite, subnetSite);
    } catch (const VEXOException& error) {
        // The binding is null when getBinding itself threw; the message then names the controller
        // found in the settings.
        if (dcBinding != nullptr)
            dc = dcBinding->getServer();
        VEXO_LOG(startLogger(), vexo::Logger::INFO, "start: Problem connecting to DC %s (%s), will retry later",
                 dc.c_str(), error.what());
        try {
            if (dcBinding != nullptr)
                dcBinding->unexpectedDisconnect(error.what());
            if (gcBinding != nullptr)
                gcBinding->unexpectedDisconnect(error.what());
        } catch (const VEXOException& failure) {
            VEXO_LOG(startLogger(), vexo::Logger::ERROR,
                     "Internal error: failed to initialize DC, GC bindings (reason:%s)", failure.what());
        }
        // Cleared on the failure path too, so that a later postStart call can finish the work.
        starting = false;
        VEXO_LOG(startLogger(), vexo::Logger::DEBUG, "%s", "===Agent: Partially started===");
    }
    try {
        // Runs after a full and after a partial start. A failed write is only logged, as the agent
        // can work without the saved value.
        save("forest", getForest());
    } catch (const vexo::IOException& error) {
        VEXO_LOG(startLogger(), vexo::Logger::INFO, "Failed to save forest setting: %s", error.what());
    }
}

// May be called repeatedly. An attempt that throws before started is set leaves it false, and the
// next call begins again from the top; after success further calls return at once.
void ADAgent::postStart()
{
    // Without start's bindings there is nothing to complete yet.
    if (starting.load() || started.load() || dcBinding == nullptr)
        return;
    bool idle = false;
    // The exchange lets one caller in. Another one arriving meanwhile returns without waiting, so
    // a normal return does not prove that start-up is complete.
    if (!postStartRunning.compare_exchange_strong(idle, true))
        return;
    // Created only after the exchange has succeeded; placed earlier, it would let a rejected
    // caller clear the flag of the running one.
    const RunRelease release(postStartRunning);

    getInitCreds(false, true, false);
    findSite();
    if (!dcBinding->isConnected())
        dcBinding->close();
    if (gcBinding != nullptr && !gcBinding->isConnected())
        gcBinding->close();

    // The empty DN reads the root DSE, the entry in which a directory server names its own naming
    // contexts.
    vexo::ADObject root = dcBinding->fetch("", nullptr, "(objectclass=*)", vexo::CacheOps(7), false);
    if (!root || vexo::isEmptyObject(root))
        throw BaseException(__FILE__, __LINE__, "Can't get root object from DC", kNoRootRc);
    // "DC=example,DC=com" becomes "EXAMPLE.COM". Upper case matters because updateDomainInfoMap
    // compares domain names with the forest name exactly.
    const std::string forestRoot = vexo::toUpper(getDomainFromDN(vexo::entryValue(root, "rootDomainNamingContext")));
    {
        vexo::Lock lock(stateMutex);
        // Both values change under one lock, so a reader holding stateMutex cannot see the new
        // forest with the old configuration context.
        forest = forestRoot;
        configurationNC = vexo::entryValue(root, "configurationNamingContext");
    }
    VEXO_LOG(startLogger(), vexo::Logger::DEBUG, "Forest root is %s", forestRoot.c_str());
    // The forest root is known only from the root object, so the catalog binding can be pointed at
    // it no earlier than this.
    if (gcBinding != nullptr)
        gcBinding->switchDomain(forestRoot);

    if (daemonMode) {
        // Has to run before getComputerGuid is used in the message below.
        searchAndStoreGUID();
        VEXO_LOG(startLogger(), vexo::Logger::DEBUG, "Found machine account: %s",
                 getComputerGuid().toExtendedDN().c_str());
    }
    bool noSuffixes = false;
    {
        vexo::Lock lock(altUpnMutex);
        // The test is made under altUpnMutex and its result carried out, so the file is loaded
        // after the mutex has been released.
        noSuffixes = altUpnSuffixes.empty();
    }
    if (noSuffixes)
        loadAltUPNFromFile();
    updateLocalAltUPNAndKset();

    postStartRunning = false;
    // From here updateKrb5ConfWithDomains no longer refuses to run. The zone hierarchy, the
    // domains file and the host SID come afterwards, and their VEXOExceptions are only logged, so
    // they cannot undo a completed start.
    started = true;
    VEXO_LOG(startLogger(), vexo::Logger::INFO, "%s", "===Agent start-up complete===");

    try {
        vexo::ZoneHierarchy::instance().loadZoneHierarchy();
    } catch (const VEXOException& error) {
        VEXO_LOG(startLogger(), vexo::Logger::ERROR, "Failure to load zone hierarchy during postStart: %s",
                 error.what());
    }
    try {
        ntlmDomainMap->loadDomainsFile();
    } catch (const VEXOException& error) {
        VEXO_LOG(startLogger(), vexo::Logger::WARN,
                 "Unable to initialize NTLM domain mapping table from configuration file. Please run agentrefresh to "
                 "reload the file after fixing the problem.Detail: %s",
                 error.what());
    }
    if (daemonMode) {
        try {
            vexo::ADObject computer = findComputer(nullptr, true);
            // trustLocalDomainOnly later derives the SID of the joined domain from this saved
            // value.
            save("hostsid", computer.getSID().toString());
        } catch (const VEXOException& error) {
            VEXO_LOG(startLogger(), vexo::Logger::DEBUG, "Unable to populate computer sid file: %s", error.what());
        }
        (void)vexo::DynamicDnsUpdate();
    }
}
