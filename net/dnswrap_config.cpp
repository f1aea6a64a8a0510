// The resolver configuration file as the DNS server list reads it.
#include "net/dnswrap_config.h"

#include <unistd.h>

#include <sstream>
#include <strings.h>

#include "runtime/config_file.h"
#include "runtime/log.h"

namespace {

constexpr const char* STRIP_CHARS = " \t\r\n";

std::string strip(const std::string& text)
{
    std::string::size_type first = text.find_first_not_of(STRIP_CHARS);
    if (first == std::string::npos)
        return std::string();
    std::string::size_type last = text.find_last_not_of(STRIP_CHARS);
    return text.substr(first, last - first + 1);
}

// The stripped rest after keyword when the stripped line begins with it in
// any case.
bool keywordRest(const std::string& line, const char* keyword, std::string& rest)
{
    std::string::size_type length = std::char_traits<char>::length(keyword);
    if (line.size() < length || ::strncasecmp(line.c_str(), keyword, length) != 0)
        return false;
    rest = strip(line.substr(length));
    return true;
}

// Calls visit with every stripped line of text.
template <typename Visit>
void forEachResolvLine(const std::string& text, Visit visit)
{
    std::istringstream in(text);
    std::string line;
    while (in && std::getline(in, line))
        visit(strip(line));
}

// The whole file into text; false when it does not exist. A file that
// cannot be read (a FIFO, a device, one beyond the size limit) reads as
// empty.
bool readResolvConf(std::string& text)
{
    if (::access(vexo::RESOLV_CONF_PATH, F_OK) != 0)
        return false;
    vexo::ConfigFileText file = vexo::readConfigFile(vexo::RESOLV_CONF_PATH);
    if (!file.ok()) {
        VEXO_LOG(vexo::getLogger("dns.resolver"), vexo::Logger::WARN, "Unable to read %s: %s",
                 vexo::RESOLV_CONF_PATH, file.reason().c_str());
        return true;
    }
    text = std::move(file.content);
    return true;
}

}  // namespace

std::list<std::string> GenericDNSConfig::getNameServers()
{
    std::string text;
    readResolvConf(text);
    return vexo::resolvNameServers(text);
}

namespace vexo {

std::list<std::string> resolvNameServers(const std::string& text)
{
    std::list<std::string> servers;
    forEachResolvLine(text, [&](const std::string& line) {
        std::string rest;
        // The address is the first word; what follows it is not part of it.
        if (keywordRest(line, "nameserver", rest))
            servers.push_back(rest.substr(0, rest.find_first_of(STRIP_CHARS)));
    });
    return servers;
}

void resolvDomainSearch(const std::string& text, std::string& domain, std::string& search)
{
    forEachResolvLine(text, [&](const std::string& line) {
        std::string rest;
        if (keywordRest(line, "domain", rest))
            domain = rest;
        else if (keywordRest(line, "search", rest))
            search = rest;
    });
}

void readResolvDomainSearch(std::string& domain, std::string& search)
{
    std::string text;
    if (readResolvConf(text))
        resolvDomainSearch(text, domain, search);
}

}  // namespace vexo
