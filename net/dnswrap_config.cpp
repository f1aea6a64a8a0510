// The resolver configuration file as the DNS server list reads it.
#include "net/dnswrap_config.h"

#include <unistd.h>

#include <fstream>
#include <strings.h>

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

// Calls visit with every stripped line of the file; false when the file
// does not exist.
template <typename Visit>
bool forEachResolvLine(Visit visit)
{
    if (::access(vexo::RESOLV_CONF_PATH, F_OK) != 0)
        return false;
    std::ifstream in(vexo::RESOLV_CONF_PATH);
    std::string line;
    while (in && std::getline(in, line))
        visit(strip(line));
    return true;
}

}  // namespace

std::list<std::string> GenericDNSConfig::getNameServers()
{
    std::list<std::string> servers;
    forEachResolvLine([&](const std::string& line) {
        std::string rest;
        if (keywordRest(line, "nameserver", rest))
            servers.push_back(rest);
    });
    return servers;
}

namespace vexo {

void readResolvDomainSearch(std::string& domain, std::string& search)
{
    forEachResolvLine([&](const std::string& line) {
        std::string rest;
        if (keywordRest(line, "domain", rest))
            domain = rest;
        else if (keywordRest(line, "search", rest))
            search = rest;
    });
}

}  // namespace vexo
