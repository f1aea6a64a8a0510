// Forced KDCs of a thread and the saved controller list of a domain.
#include "runtime/log.h"
#include "discovery/netstate.h"
#include "discovery/netstate_checks.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"

#include <sstream>
#include <vector>

namespace vexo {

namespace {


std::vector<std::string> splitAll(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + 1)
        parts.push_back(text.substr(from, at - from));
    parts.push_back(text.substr(from));
    return parts;
}

}  // namespace

std::string NetworkState::getForcedKdc(const std::string& domain)
{
    VEXO_LOG(networkStateLogger(), Logger::TRACE, "NST:getForcedKDC domain:%s", domain.c_str());
    const auto& forced = threadContext().forcedKdcs;
    const auto it = forced.find(toUpper(domain));
    if (it == forced.end()) {
        VEXO_LOG(networkStateLogger(), Logger::TRACE, "%s", "Result : none");
        return {};
    }
    VEXO_LOG(networkStateLogger(), Logger::TRACE, " result %s", it->second.c_str());
    return it->second;
}

void NetworkState::setForcedKdcCheck(bool check) { threadContext().checkForcedKdc = check; }

void NetworkState::clearForcedKdcs() { threadContext().forcedKdcs.clear(); }

void NetworkState::saveDomainDC(const std::string& domain, const std::string& controller)
{
    VEXO_LOG(networkStateLogger(), Logger::DEBUG, "saveDomainDC (NOP): domain:%s dc:%s", domain.c_str(), controller.c_str());
}

std::string formatDCList(const DCPairList& list)
{
    std::string text;
    for (std::size_t type = 0; type < list.size(); ++type) {
        const std::string name = ServiceTypeToString(static_cast<int>(type));
        if (!name.empty())
            text += name + ":" + list[type].first + "," + list[type].second + "\n";
    }
    return text;
}

void parseDCListText(const std::string& value, DCPairList& list)
{
    if (value.empty())
        return;
    if (value.find(',') == std::string::npos) {
        for (auto& pair : list)
            pair = {value, value};
        return;
    }
    std::istringstream lines(value);
    std::string line;
    while (std::getline(lines, line)) {
        const auto parts = splitAll(line, ':');
        if (parts.size() != 2)
            continue;
        const auto controllers = splitAll(parts[1], ',');
        if (controllers.size() != 2)
            continue;
        std::string typeName = parts[0];
        int type = SERVICE_UNKNOWN;
        convertServiceType(typeName, type);
        if (type < 0 || type >= SERVICE_TYPE_COUNT)
            continue;
        list[static_cast<std::size_t>(type)] = {controllers[0], controllers[1]};
        VEXO_LOG(networkStateLogger(), Logger::TRACE, "From kset,got dclist--type %d:%s:%s", type, controllers[0].c_str(),
                 controllers[1].c_str());
    }
}

void getDCListFromKset(const std::string& domain, DCPairList& list, bool useSystemDir)
{
    const std::string value = loadSettingOrDefault("dc." + toLower(domain), "", useSystemDir);
    VEXO_LOG(networkStateLogger(), Logger::TRACE, "NST:getDCListFromKset: %s", value.c_str());
    parseDCListText(value, list);
}

std::string NetworkState::getDCFromKset(const std::string& domain, int serviceType, bool writableOnly,
                                        bool useSystemDir)
{
    const std::string name = domain.empty() ? joinedDomain() : toLower(domain);
    DCPairList list;
    getDCListFromKset(name, list, useSystemDir);
    std::string result;
    if (serviceType >= 0 && serviceType < SERVICE_TYPE_COUNT) {
        const auto& pair = list[static_cast<std::size_t>(serviceType)];
        result = writableOnly ? pair.second : (pair.first.empty() ? pair.second : pair.first);
        if (!result.empty() && isDCBlocked(result, name, serviceType == SERVICE_GC))
            result.clear();
    }
    VEXO_LOG(networkStateLogger(), Logger::DEBUG, "Got favorite dc:%s from kset for serviceType:%s", result.c_str(),
             ServiceTypeToString(serviceType).c_str());
    return result;
}

}  // namespace vexo
