#include "discovery/netstate_model.h"

#include "adobject/adobject.h"
#include "wire/dn.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"

namespace vexo {

const char* const TRUST_SEARCH_ATTRIBUTES[] = {"objectCategory", "cn",       "securityIdentifier", "trustAttributes",
                                               "trustDirection", "trustType", "flatName",           nullptr};

LoggerPtr networkStateLogger()
{
    static const LoggerPtr logger = getLogger("network.state");
    return logger;
}

void DCPairList::update(int serviceType, const std::string& controller, bool writable, bool force)
{
    if (serviceType < 0 || serviceType >= SERVICE_TYPE_COUNT)
        return;
    auto& pair = (*this)[static_cast<std::size_t>(serviceType)];
    if (force || pair.first.empty())
        pair.first = controller;
    if (writable && (force || pair.second.empty()))
        pair.second = controller;
}

std::string siteSetting() { return loadSettingOrDefault("site", ""); }

std::string subnetSiteSetting() { return loadSettingOrDefault("subnetsite", ""); }

std::string joinList(const std::list<std::string>& items)
{
    std::string joined;
    for (const auto& item : items) {
        if (!joined.empty() || &item != &items.front())
            joined += ", ";
        joined += item;
    }
    return joined;
}

std::string domainNameOf(ADObject& object)
{
    if (object.getCategory() == "Domain-DNS")
        return toLower(dnToDomain(object["_dn"]));
    if (!object.attributeExists("cn", true))
        return {};
    return toUpper(static_cast<std::string>(object["cn"]));
}

}  // namespace vexo
