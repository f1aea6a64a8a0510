// Reading the library configuration from its files and the environment:
// our keys, and the library's own on its behalf.
#include "binding/ldapext/ldapconf.h"

#include "binding/ldapext/debuglog.h"
#include "binding/ldapext/ldapext.h"
#include "runtime/config_file.h"
#include "runtime/thread.h"

#include <fcntl.h>
#include <ldap.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string_view>

// The library's own setter of one configuration line (exported, not in its
// published headers): the key looked up in its option table, "user" when the
// line comes from a user's file.
extern "C" int ldap_pvt_conf_option(char* cmd, char* opt, int userconf);

namespace lx::detail {
namespace {

// The system file Debian's library reads.
constexpr const char* STOCK_CONF_FILE = "/etc/ldap/ldap.conf";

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

// The library's variables are "LDAP" and a key of its table in upper case.
bool isVariableNameChar(char c)
{
    return std::isupper(static_cast<unsigned char>(c)) != 0 || std::isdigit(static_cast<unsigned char>(c)) != 0 ||
           c == '_';
}

// Whose files are taken: the system file and $LDAPCONF as they are; a
// user's file only when the running user owns it and nobody else may write
// it, and, for root, the working directory's only when nobody else may
// change the directory (a program started in /tmp must not take a file any
// user may have planted there).
enum class Trust { System, User, WorkingDirectory };

bool othersMayWrite(const struct stat& st)
{
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// The descriptor of a file that passes the rules for its trust, else -1
// (with the reason on the library's debug output when it exists).
int openTrusted(const std::string& path, Trust trust, bool quiet = false)
{
    vexo::UniqueFd fd;
    int error = 0;
    const vexo::ConfigFileStatus status = vexo::openConfigFile(path, fd, error);
    if (status == vexo::ConfigFileStatus::FAILED)
        return -1;  // missing or unreadable: skipped, as the library skips its own
    const char* refusal = nullptr;
    std::string reason;
    if (status != vexo::ConfigFileStatus::OK) {
        reason = vexo::configFileReason(status, error);
        refusal = reason.c_str();
    }
    struct stat st {};
    if (refusal == nullptr && trust != Trust::System &&
        (::fstat(fd.get(), &st) != 0 || st.st_uid != ::getuid() || othersMayWrite(st)))
        refusal = "not the user's own file";
    if (refusal == nullptr && trust == Trust::WorkingDirectory && ::getuid() == 0) {
        const std::string::size_type slash = path.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        if (::stat(dir.c_str(), &st) != 0 || st.st_uid != 0 || othersMayWrite(st))
            refusal = "others may write its directory";
    }
    if (refusal != nullptr) {
        if (!quiet)
            LX_DEBUG(LDAP_DBG_CONFIG, false, "ldap_conf: skipped %s: %s\n", path.c_str(), refusal);
        return -1;
    }
    return fd.release();
}

// Every line of a file's text that has a key and a value, in order.
std::vector<ConfSetting> parseConfLines(const std::string& text)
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
        settings.push_back({line.substr(begin, keyEnd - begin), line.substr(valueBegin, end - valueBegin)});
    }
    return settings;
}

// The settings of our keys, spelled as in our table.
std::vector<ConfSetting> ourKeys(std::vector<ConfSetting> all)
{
    std::vector<ConfSetting> settings;
    for (ConfSetting& setting : all) {
        for (const ConfKey& known : CONF_KEYS) {
            if (::strcasecmp(setting.key.c_str(), known.name) == 0) {
                settings.push_back({known.name, std::move(setting.value)});
                break;
            }
        }
    }
    return settings;
}

// One file of the configuration, with the rules it is taken by; user: the
// library's keys that only a user's file may set are taken from it.
struct ConfFile {
    std::string path;
    Trust trust;
    bool user;
};

// A user file name tried in the home directory, there with a leading dot,
// and as given (relative to the working directory unless absolute).
void addUserFiles(const char* name, std::vector<ConfFile>& files)
{
    if (const char* home = std::getenv("HOME")) {
        files.push_back({std::string(home) + "/" + name, Trust::User, true});
        files.push_back({std::string(home) + "/." + name, Trust::User, true});
    }
    files.push_back({name, name[0] == '/' ? Trust::User : Trust::WorkingDirectory, true});
}

// The files in the order the library reads its own: the system file, then,
// unless the process runs set-user-ID (which does not take its caller's
// files and variables), "ldaprc", $LDAPCONF and $LDAPRC.
std::vector<ConfFile> confFiles(const char* systemFile)
{
    std::vector<ConfFile> files{{systemFile, Trust::System, false}};
    if (::geteuid() != ::getuid())
        return files;
    addUserFiles("ldaprc", files);
    if (const char* file = std::getenv("LDAPCONF"))
        files.push_back({file, Trust::System, false});
    if (const char* file = std::getenv("LDAPRC"))
        addUserFiles(file, files);
    return files;
}

// Every key and value of a file that passes the rules for its trust. Quiet
// inside the library's initialisation, whose debug level is not to be asked
// for before it has ended.
std::vector<ConfSetting> readFile(const ConfFile& file, bool quiet = false)
{
    vexo::UniqueFd fd(openTrusted(file.path, file.trust, quiet));
    if (fd.get() < 0)
        return {};
    const vexo::ConfigFileText text = vexo::readConfigFd(fd.get());
    if (!text.ok()) {
        if (!quiet)
            LX_DEBUG(LDAP_DBG_CONFIG, false, "ldap_conf: skipped %s: %s\n", file.path.c_str(), text.reason().c_str());
        return {};
    }
    return parseConfLines(text.content);
}

// One setting through the library's own option table (a key it does not
// know, or a value it refuses, changes nothing, as in its own reading).
void applyStockSetting(std::string key, std::string value, bool user)
{
    (void)ldap_pvt_conf_option(key.data(), value.data(), user ? 1 : 0);
}

// What the library's own initialisation reads, taken by our rules: its
// default SASL identity from the user's name, its system file and the user
// files, then every variable "LDAP<KEY>".
void applyStockConf()
{
    const char* user = std::getenv("USER");
    if (user == nullptr)
        user = std::getenv("USERNAME");
    if (user == nullptr)
        user = std::getenv("LOGNAME");
    if (user != nullptr)
        applyStockSetting("SASL_AUTHCID", user, true);
    for (const ConfFile& file : confFiles(STOCK_CONF_FILE)) {
        for (const ConfSetting& setting : readFile(file, true))
            applyStockSetting(setting.key, setting.value, file.user);
    }
    if (::geteuid() != ::getuid())
        return;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view::size_type equals = text.find('=');
        if (text.rfind("LDAP", 0) != 0 || equals == std::string_view::npos || equals == 4)
            continue;
        const std::string_view key = text.substr(4, equals - 4);
        if (std::all_of(key.begin(), key.end(), isVariableNameChar))
            applyStockSetting(std::string(key), std::string(text.substr(equals + 1)), true);
    }
}

// Any first call runs the library's one-time initialisation.
void initialiseStock()
{
    int level = 0;
    ldap_get_option(nullptr, LDAP_OPT_DEBUG_LEVEL, &level);
}

}  // namespace

std::vector<ConfSetting> parseLdapConf(const std::string& text)
{
    return ourKeys(parseConfLines(text));
}

std::vector<ConfSetting> readLdapConf()
{
    std::vector<ConfSetting> settings;
    if (std::getenv("LDAPNOINIT") != nullptr)
        return settings;
    for (const ConfFile& file : confFiles(LDAP_CONF_FILE)) {
        for (ConfSetting& setting : ourKeys(readFile(file)))
            settings.push_back(std::move(setting));
    }
    if (::geteuid() != ::getuid())
        return settings;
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

void initStockLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The library's own first initialisation opens its files blocking,
        // takes them from anyone and reads them to their end: a FIFO or
        // /dev/zero named by LDAPCONF or LDAPRC, or put at "ldaprc", would
        // hold the process for ever. It is told to read nothing, and what
        // it would have read is handed to its option table here, taken by
        // our rules from the descriptors we checked.
        if (std::getenv("LDAPNOINIT") != nullptr) {
            initialiseStock();
            return;
        }
        // The library asks the environment only. Changing it while another
        // thread may read it is undefined: this runs as the process's one
        // thread, before the first Thread starts (installed below) or at a
        // first use before that.
        ::setenv("LDAPNOINIT", "1", 1);
        initialiseStock();
        ::unsetenv("LDAPNOINIT");
        applyStockConf();
    });
}

namespace {

// Threads start only through Thread.
struct BeforeThreads {
    BeforeThreads() { vexo::setBeforeFirstThread(&initStockLibrary); }
} installBeforeThreads;

}  // namespace

void loadLdapConf()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The library reads its own configuration first: ours then wins
        // over a stock "URI" from the same files.
        initStockLibrary();
        applyLdapConf(readLdapConf());
    });
}

}  // namespace lx::detail
