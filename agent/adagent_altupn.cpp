// Alternate UPN suffixes: which forests list a suffix, the local forest's
// suffixes from its Partitions object, the trusted forests' from their
// forest trust information, and the map's persistent copy, the setting
// "altupn" ("forest=suffix" lines). Refreshes build the new map without a
// lock and install it with one assignment under altUpnMutex, which is never
// held together with domainInfoMutex nor across a directory operation.
// Channel "base.adagent.altupn".
#include "agent/adagent.h"

#include "adobject/entry_value.h"
#include "cache/adcachebind.h"
#include "discovery/trustforesttrustinfo.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "wire/dn.h"

#include <algorithm>

namespace {

using AltUpnMap = std::map<std::string, std::vector<std::string>>;

// The cache flags of the Partitions object's read.
constexpr vexo::CacheOps kPartitionsOps = 15;

const vexo::LoggerPtr& altUpnLogger()
{
    static const vexo::LoggerPtr logger = vexo::getLogger("base.adagent.altupn");
    return logger;
}

// A name with a character that would add or shift pairs of the setting.
bool unsafeName(const std::string& value)
{
    return value.find_first_of("=\n\r") != std::string::npos;
}

}  // namespace

int ADAgent::findAltUpnForest(const std::string& suffix, std::vector<std::string>& forests, bool collect)
{
    const std::string lower = vexo::toLower(suffix);
    const std::string upper = vexo::toUpper(suffix);
    const std::string lowerForest = vexo::toLower(getForest());
    if (collect)
        forests.clear();
    if (lower == vexo::toLower(domain) || lower == lowerForest)
        return 0;
    {
        // A suffix that names a known domain is no alternate suffix.
        vexo::Lock lock(domainInfoMutex);
        for (vexo::ADObject entry : *domainInfo) {
            if (vexo::toUpper(vexo::entryValue(entry, "cn")) == upper)
                return 0;
        }
    }
    int mask = 0;
    {
        vexo::Lock lock(altUpnMutex);
        for (const auto& [forestName, suffixes] : altUpnSuffixes) {
            if (std::find(suffixes.begin(), suffixes.end(), lower) == suffixes.end())
                continue;
            if (collect)
                forests.push_back(forestName);
            mask |= forestName == lowerForest ? 1 : 2;
        }
    }
    if ((mask & 1) == 0) {
        const auto configured = vexo::Props().getValueList("agentrix.altupns", "mil");
        for (const std::string& entry : *configured) {
            if (vexo::toLower(entry) == lower) {
                if (collect)
                    forests.push_back(lowerForest);
                mask |= 1;
                break;
            }
        }
    }
    return mask;
}

int ADAgent::isAltUpnSuffix(const std::string& suffix)
{
    std::vector<std::string> unused;
    return findAltUpnForest(suffix, unused, false);
}

bool ADAgent::fetchAltUPN4LocalForest(std::vector<std::string>& suffixes)
{
    const vexo::LoggerPtr& logger = altUpnLogger();
    VEXO_LOG(logger, vexo::Logger::DEBUG, "Retrieving alternate UPN suffix list from the local forest...");
    suffixes.clear();
    const std::string lookup = vexo::toLower(vexo::Props().get("agentrix.local.forest.altupn.lookup", ""));
    if (lookup == "false" || lookup == "no" || lookup == "0") {
        VEXO_LOG(logger, vexo::Logger::DEBUG, "Local forest ALTUPN lookup is disabled, skip it.");
        return true;
    }
    const std::string forestName = getForest();
    const std::string lowerForest = vexo::toLower(forestName);
    const std::string lowerDomain = vexo::toLower(domain);
    try {
        if (dcBinding == nullptr)
            throw BaseException(__FILE__, __LINE__, "no binding to the joined domain", 0);
        static const char* const kAttrs[] = {"uPNSuffixes", nullptr};
        const std::string dn = "CN=Partitions,CN=Configuration," + vexo::domainToDN(forestName);
        vexo::ADObject partitions = dcBinding->fetch(dn, kAttrs, "(objectclass=*)", kPartitionsOps, false);
        if (vexo::isEmptyObject(partitions) || !partitions.attributeExists("uPNSuffixes", true))
            return true;
        for (const std::string& value : partitions["uPNSuffixes"].m_values) {
            const std::string lower = vexo::toLower(value);
            if (lower == lowerForest || lower == lowerDomain)
                continue;
            suffixes.push_back(lower);
            VEXO_LOG(logger, vexo::Logger::DEBUG, "ALTUPN for local forest %s: %s\n", forestName.c_str(),
                     value.c_str());
        }
    } catch (const ULKException& error) {
        VEXO_LOG(logger, vexo::Logger::DEBUG, "Can't find partition info for local forest %s: %s", forestName.c_str(),
                 error.what());
        return false;
    }
    return true;
}

bool ADAgent::updateAltUPN4LocalForest()
{
    const vexo::LoggerPtr& logger = altUpnLogger();
    VEXO_LOG(logger, vexo::Logger::DEBUG, "Updating local forest only ALTUPN suffix list in memory...");
    std::vector<std::string> suffixes;
    if (!fetchAltUPN4LocalForest(suffixes)) {
        VEXO_LOG(logger, vexo::Logger::DEBUG,
                 "Network is not healthy or we are in disconnected mode. No updating to local forest only ALTUPN "
                 "suffix list.");
        return false;
    }
    const std::string lowerForest = vexo::toLower(getForest());
    vexo::Lock lock(altUpnMutex);
    altUpnSuffixes[lowerForest] = std::move(suffixes);
    VEXO_LOG(logger, vexo::Logger::DEBUG, "Updated local forest only ALTUPN suffix in memory.");
    return true;
}

void ADAgent::updateLocalAltUPNAndKset()
{
    VEXO_LOG(altUpnLogger(), vexo::Logger::DEBUG, "Updating local forest only ALTUPN suffix list in memory and Kset...");
    if (updateAltUPN4LocalForest())
        writeAltUPNToFile();
}

void ADAgent::updateAltUPNSuffixList()
{
    const vexo::LoggerPtr& logger = altUpnLogger();
    VEXO_LOG(logger, vexo::Logger::DEBUG, "Updating ALTUPN suffix list...");
    vexo::ADObjectList entries(nullptr);
    {
        vexo::Lock lock(domainInfoMutex);
        entries = domainInfo;
    }
    const std::string forestName = getForest();
    AltUpnMap fresh;
    std::vector<std::string> knownDomains;
    VEXO_LOG(logger, vexo::Logger::DEBUG, "Trying to retrieve ALTUPN suffix list for the local forest %s",
             forestName.c_str());
    std::vector<std::string> local;
    if (!fetchAltUPN4LocalForest(local)) {
        VEXO_LOG(logger, vexo::Logger::DEBUG, "No update to ALTUPN suffix list in disconnected mode!");
        return;
    }
    fresh[vexo::toLower(forestName)] = std::move(local);
    VEXO_LOG(logger, vexo::Logger::DEBUG, "The total size of list of trusted domain objects is: %d",
             static_cast<int>(entries->size()));
    for (vexo::ADObject entry : *entries) {
        const std::string cn = vexo::toLower(vexo::entryValue(entry, "cn"));
        knownDomains.push_back(cn);
        if (!entry.attributeExists("msDS-TrustForestTrustInfo", true))
            continue;
        VEXO_LOG(logger, vexo::Logger::DEBUG, "Trying to retrieve ALTUPN suffix list for foreign forest %s",
                 cn.c_str());
        const vexo::TrustForestTrustInfo info(vexo::entryValue(entry, "msDS-TrustForestTrustInfo"));
        std::vector<std::string> suffixes;
        // Stored in lower case, as a map read back from the setting holds
        // them.
        for (const std::string& suffix : info.getUpnSuffixes())
            suffixes.push_back(vexo::toLower(suffix));
        if (!suffixes.empty())
            fresh[cn] = std::move(suffixes);
    }
    // A suffix that is itself the name of a known domain is no alternate
    // suffix.
    for (auto& [forestKey, suffixes] : fresh) {
        for (const std::string& known : knownDomains)
            suffixes.erase(std::remove(suffixes.begin(), suffixes.end(), known), suffixes.end());
    }
    if (!isConnected())
        return;
    VEXO_LOG(logger, vexo::Logger::DEBUG, "Trying to update ALTUPN suffix list...");
    {
        vexo::Lock lock(altUpnMutex);
        altUpnSuffixes = std::move(fresh);
        VEXO_LOG(logger, vexo::Logger::DEBUG, "Updated ALTUPN suffix list in memory.");
    }
    writeAltUPNToFile();
    VEXO_LOG(logger, vexo::Logger::DEBUG, "Updated ALTUPN suffix list to kset.");
}

void ADAgent::writeAltUPNToFile()
{
    const vexo::LoggerPtr& logger = altUpnLogger();
    VEXO_LOG(logger, vexo::Logger::DEBUG, "Updating altupn kset file...");
    AltUpnMap copy;
    {
        vexo::Lock lock(altUpnMutex);
        copy = altUpnSuffixes;
    }
    std::string text;
    for (const auto& [forestName, suffixes] : copy) {
        for (const std::string& suffix : suffixes) {
            if (unsafeName(forestName) || unsafeName(suffix)) {
                VEXO_LOG(logger, vexo::Logger::WARN, "skipping unsafe %s value for %s",
                         unsafeName(forestName) ? "forest" : "suffix", forestName.c_str());
                continue;
            }
            text += vexo::toLower(forestName) + "=" + vexo::toLower(suffix) + "\n";
        }
    }
    vexo::saveSetting("altupn", text, 1, 1, 1);
}

void ADAgent::loadAltUPNFromFile()
{
    const std::string text = vexo::loadSettingOrDefault("altupn", "");
    if (text.empty())
        return;
    const vexo::LoggerPtr& logger = altUpnLogger();
    VEXO_LOG(logger, vexo::Logger::DEBUG, "Getting altupn info from kset...");
    AltUpnMap loaded;
    std::vector<std::string> lines;
    vexo::splitChar('\n', text, lines);
    for (const std::string& line : lines) {
        std::vector<std::string> parts;
        vexo::splitChar('=', line, parts);
        if (parts.size() < 2)
            continue;
        loaded[parts[0]].push_back(parts[1]);
        VEXO_LOG(logger, vexo::Logger::DEBUG, "Loading into internal altupn map: %s=%s\n", parts[0].c_str(),
                 parts[1].c_str());
    }
    vexo::Lock lock(altUpnMutex);
    altUpnSuffixes = std::move(loaded);
}
