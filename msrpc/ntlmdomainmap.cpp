#include "msrpc/ntlmdomainmap.h"

#include "adobject/entry_value.h"
#include "wire/dn.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"

#include <ostream>

namespace vexo {

NtlmDomainMap::NtlmDomainMap(LoggerPtr loggerArg) : logger(std::move(loggerArg)) {}

void NtlmDomainMap::addPairLocked(std::map<std::string, std::string>& ntlmToAd,
                                  std::map<std::string, std::string>& adToNtlm, const std::string& adName,
                                  const std::string& ntlmName)
{
    if (adName.empty() || ntlmName.empty()) {
        VEXO_LOG(logger, Logger::DEBUG, "addMap: Missing name - skipping: adName=%s ntlmName=%s", adName.c_str(),
                 ntlmName.c_str());
        return;
    }
    VEXO_LOG(logger, Logger::DEBUG, "addMap: %s <-> %s ", adName.c_str(), ntlmName.c_str());
    const std::string ad = toUpper(adName);
    const std::string ntlm = toUpper(ntlmName);
    ntlmToAd[ntlm] = ad;
    adToNtlm[ad] = ntlm;
}

void NtlmDomainMap::addMap(const std::string& adName, const std::string& ntlmName)
{
    Lock lock(mutex);
    addPairLocked(discoveredNtlmToAd, discoveredAdToNtlm, adName, ntlmName);
}

void NtlmDomainMap::loadDomainsFile()
{
    Lock lock(mutex);
    configuredNtlmToAd.clear();
    configuredAdToNtlm.clear();
    const auto items = Props().getValueList("agentrix.ntlm.domains", "");
    if (!items->empty())
        VEXO_LOG(logger, Logger::DEBUG, "Loading configured NTLM domains mapping");
    for (const std::string& item : *items) {
        std::vector<std::string> pieces;
        for (std::size_t start = 0; start <= item.size();) {
            std::size_t colon = item.find(':', start);
            if (colon == std::string::npos)
                colon = item.size();
            if (colon > start)
                pieces.push_back(item.substr(start, colon - start));
            start = colon + 1;
        }
        if (pieces.size() < 2) {
            VEXO_LOG(logger, Logger::WARN, "Bad domain map line: %s", item.c_str());
            continue;
        }
        const std::string ad = trim(pieces[0]);
        const std::string ntlm = trim(pieces[1]);
        VEXO_LOG(logger, Logger::DEBUG, "NtlmDomainMap::loadDomainsFile: ADDomain=%s NtlmDomain=%s", ad.c_str(),
                 ntlm.c_str());
        addPairLocked(configuredNtlmToAd, configuredAdToNtlm, ad, ntlm);
    }
}

void NtlmDomainMap::addDomainObjects(const ADObjectList& objects, bool trustedDomains)
{
    Lock lock(mutex);
    if (!objects)
        return;
    for (ADObject object : *objects) {
        checkNullObject(object);
        std::string ad;
        if (trustedDomains) {
            ad = entryValue(object, "cn");
        } else {
            std::string dn = entryValue(object, "nCName");
            if (dn.empty())
                dn = entryValue(object, "_dn");
            ad = dnToDomain(dn);
        }
        std::string ntlm = entryValue(object, "nETBIOSName");
        if (ntlm.empty())
            ntlm = entryValue(object, "flatName");
        addPairLocked(discoveredNtlmToAd, discoveredAdToNtlm, ad, ntlm);
    }
}

std::string NtlmDomainMap::lookup(const std::map<std::string, std::string>& configured,
                                  const std::map<std::string, std::string>& discovered, const std::string& name)
{
    // Readers lock too: discovery adds pairs while lookups run.
    Lock lock(mutex);
    const std::string key = toUpper(name);
    auto found = configured.find(key);
    if (found != configured.end())
        return found->second;
    found = discovered.find(key);
    return found != discovered.end() ? found->second : std::string();
}

std::string NtlmDomainMap::getADDomain(const std::string& ntlmName)
{
    return lookup(configuredNtlmToAd, discoveredNtlmToAd, ntlmName);
}

std::string NtlmDomainMap::getNtlmDomain(const std::string& adName)
{
    return lookup(configuredAdToNtlm, discoveredAdToNtlm, adName);
}

void NtlmDomainMap::dump(std::ostream& out)
{
    Lock lock(mutex);
    out << "NTLM Name to AD Domain Map: " << '\n';
    for (const auto& [ntlm, ad] : discoveredNtlmToAd)
        out << "    " << ntlm << "(NTLM) -> " << ad << "(AD)\n";
    out << '\n' << "AD to NTLM Domain Map:" << '\n';
    for (const auto& [ad, ntlm] : discoveredAdToNtlm)
        out << "    " << ad << "(AD) -> " << ntlm << "(NTLM)\n";
}

}  // namespace vexo
