// NTLM (NetBIOS) domain names <-> Active Directory domain names, both ways.
// Pairs come from the configuration ("agentrix.ntlm.domains", items
// "ad.domain:NTLM") and from discovery; a configured pair hides a discovered
// pair with the same key. Names are stored and returned upper-cased.
#pragma once

#include "adobject/adobject.h"
#include "runtime/log.h"
#include "runtime/mutex.h"

#include <iosfwd>
#include <map>
#include <string>

namespace vexo {

class NtlmDomainMap {
public:
    explicit NtlmDomainMap(LoggerPtr logger);
    NtlmDomainMap(const NtlmDomainMap&) = delete;
    NtlmDomainMap& operator=(const NtlmDomainMap&) = delete;

    // Replaces the configured pairs with those of "agentrix.ntlm.domains".
    // A failure of the configuration layer leaves no configured pair.
    void loadDomainsFile();
    // One discovered pair; skipped (DEBUG) when a name is empty.
    void addMap(const std::string& adName, const std::string& ntlmName);
    // Discovered pairs from trusted-domain objects (cn) or cross-reference
    // objects (nCName, else the object's DN).
    void addDomainObjects(const ADObjectList& objects, bool trustedDomains);
    // "" when the name has no pair.
    std::string getADDomain(const std::string& ntlmName);
    std::string getNtlmDomain(const std::string& adName);
    // The discovered pairs, both directions.
    void dump(std::ostream& out);

private:
    void addPairLocked(std::map<std::string, std::string>& ntlmToAd, std::map<std::string, std::string>& adToNtlm,
                       const std::string& adName, const std::string& ntlmName);
    std::string lookup(const std::map<std::string, std::string>& configured,
                       const std::map<std::string, std::string>& discovered, const std::string& name);

    std::map<std::string, std::string> discoveredNtlmToAd;
    std::map<std::string, std::string> discoveredAdToNtlm;
    std::map<std::string, std::string> configuredNtlmToAd;
    std::map<std::string, std::string> configuredAdToNtlm;
    Mutex mutex;
    LoggerPtr logger;
};

}  // namespace vexo
