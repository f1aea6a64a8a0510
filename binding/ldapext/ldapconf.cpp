// Reading our keys of the library configuration from its files and the
// environment.
#include "binding/ldapext/ldapconf.h"

#include "binding/ldapext/ldapext.h"

#include <ldap.h>
#include <strings.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace lx::detail {
namespace {

struct ConfKey {
    const char* name;
    int option;
};

constexpr std::array<ConfKey, 4> CONF_KEYS = {{
    {"URI", LDAP_OPT_URI},
    {"SASL_SECPROPS", OPT_SASL_SECPROPS},
    {"SASL_MACHINE_CCACHE", OPT_SASL_MACHINE_CCACHE},
    {"SASL_MACHINE_KEYTAB", OPT_SASL_MACHINE_KEYTAB},
}};

bool isBlank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

void readFile(const std::string& path, std::vector<ConfSetting>& out)
{
    std::ifstream file(path);
    if (!file)
        return;
    std::ostringstream text;
    text << file.rdbuf();
    for (ConfSetting& setting : parseLdapConf(text.str()))
        out.push_back(std::move(setting));
}

// A user file name tried in the home directory, there with a leading dot,
// and as given (relative to the working directory).
void readUserFiles(const char* name, std::vector<ConfSetting>& out)
{
    if (const char* home = std::getenv("HOME")) {
        readFile(std::string(home) + "/" + name, out);
        readFile(std::string(home) + "/." + name, out);
    }
    readFile(name, out);
}

}  // namespace

std::vector<ConfSetting> parseLdapConf(const std::string& text)
{
    std::vector<ConfSetting> settings;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] == '#')
            continue;
        std::size_t begin = 0;
        while (begin < line.size() && isBlank(line[begin]))
            ++begin;
        std::size_t end = line.size();
        while (end > begin && isBlank(line[end - 1]))
            --end;
        std::size_t keyEnd = begin;
        while (keyEnd < end && !isBlank(line[keyEnd]))
            ++keyEnd;
        std::size_t valueBegin = keyEnd;
        while (valueBegin < end && isBlank(line[valueBegin]))
            ++valueBegin;
        if (keyEnd == end)
            continue;  // a key without a value
        const std::string key = line.substr(begin, keyEnd - begin);
        for (const ConfKey& known : CONF_KEYS) {
            if (::strcasecmp(key.c_str(), known.name) == 0) {
                settings.push_back({known.name, line.substr(valueBegin, end - valueBegin)});
                break;
            }
        }
    }
    return settings;
}

std::vector<ConfSetting> readLdapConf()
{
    std::vector<ConfSetting> settings;
    if (std::getenv("LDAPNOINIT") != nullptr)
        return settings;
    readFile(LDAP_CONF_FILE, settings);
    // A set-user-ID process does not take its caller's files and variables.
    if (::geteuid() != ::getuid())
        return settings;
    readUserFiles("ldaprc", settings);
    if (const char* file = std::getenv("LDAPCONF"))
        readFile(file, settings);
    if (const char* file = std::getenv("LDAPRC"))
        readUserFiles(file, settings);
    for (const ConfKey& known : CONF_KEYS) {
        if (const char* value = std::getenv((std::string("LDAP") + known.name).c_str()))
            settings.push_back({known.name, value});
    }
    return settings;
}

void applyLdapConf(const std::vector<ConfSetting>& settings)
{
    for (const ConfSetting& setting : settings) {
        for (const ConfKey& known : CONF_KEYS) {
            if (setting.key == known.name) {
                setOptionDirect(nullptr, known.option, setting.value.c_str());
                break;
            }
        }
    }
}

void loadLdapConf()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The library reads its own configuration first: ours then wins
        // over a stock "URI" from the same files.
        int level = 0;
        ldap_get_option(nullptr, LDAP_OPT_DEBUG_LEVEL, &level);
        applyLdapConf(readLdapConf());
    });
}

}  // namespace lx::detail
