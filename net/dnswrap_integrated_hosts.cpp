// The hosts-file step of the integrated lookup. The file is read afresh on
// every call, so an edit takes effect at once.
#include "net/dnswrap_integrated.h"

#include "runtime/config_file.h"
#include "runtime/log.h"
#include "runtime/string_util.h"

#include <arpa/inet.h>

#include <sstream>
#include <vector>

namespace vexo {

namespace {

constexpr const char* HOSTS_PATH = "/etc/hosts";

// The fields of one line after the comment cut; empty for lines to skip.
std::vector<std::string> fieldsOf(std::string& line)
{
    std::vector<std::string> fields;
    if (line.empty() || line[0] == '#') {
        return fields;
    }
    const size_t hash = line.find('#');
    if (hash != std::string::npos) {
        line.erase(hash);
    }
    size_t start = line.find_first_not_of(" \t");
    while (start != std::string::npos) {
        const size_t end = line.find_first_of(" \t", start);
        fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? end : line.find_first_not_of(" \t", end);
    }
    return fields;
}

bool isIpv4Text(const std::string& text)
{
    struct in_addr unused;
    return inet_aton(text.c_str(), &unused) != 0;
}

bool matchesName(const std::vector<std::string>& fields, const std::string& key)
{
    for (size_t i = 1; i < fields.size(); ++i) {
        if (toLower(fields[i]) == key) {
            return true;
        }
    }
    return false;
}

}  // namespace

HostentPtr EtcHostsLookup(const std::string& key, bool byAddress)
{
    LoggerPtr logger = getLogger("dns.resolver");
    VEXO_LOG(logger, Logger::TRACE, "EtcHostsLookup: looking up %s(%s) from /etc/hosts", key.c_str(),
             byAddress ? "address" : "hostname");
    const ConfigFileText hosts = readConfigFile(HOSTS_PATH);
    if (!hosts.ok()) {
        VEXO_LOG(logger, Logger::WARN, "cannot open /etc/hosts");
        return nullptr;
    }
    std::istringstream file(hosts.content);
    return hostsEntryIn(file, key, byAddress);
}

HostentPtr hostsEntryIn(std::istream& in, const std::string& key, bool byAddress)
{
    LoggerPtr logger = getLogger("dns.resolver");
    const std::string wanted = toLower(key);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields = fieldsOf(line);
        if (fields.size() < 2) {
            continue;
        }
        bool match;
        if (byAddress) {
            match = fields[0] == wanted;
        } else {
            // A line of another family would turn into the all-ones address
            // when packed; the next line may still hold an IPv4 address.
            match = isIpv4Text(fields[0]) && matchesName(fields, wanted);
        }
        if (!match) {
            continue;
        }
        auto host = std::make_shared<Hostent>();
        host->name = fields[1];
        host->aliases.assign(fields.begin() + 2, fields.end());
        host->addresses.push_back(fields[0]);
        VEXO_LOG(logger, Logger::TRACE, "EtcHostsLookup: found %s", line.c_str());
        return host;
    }
    VEXO_LOG(logger, Logger::TRACE, "EtcHostsLookup: not found");
    return nullptr;
}

}  // namespace vexo
