// Alternate UPN suffixes: which forests list a suffix.
#include "agent/adagent.h"

#include "adobject/entry_value.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"

#include <algorithm>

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
