// Reading our keys of the library configuration from its files and the
// environment.
#include "binding/ldapext/ldapconf.h"

#include "binding/ldapext/debuglog.h"
#include "binding/ldapext/ldapext.h"
#include "runtime/config_file.h"

#include <fcntl.h>
#include <sched.h>
#include <ldap.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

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

void readFile(const std::string& path, Trust trust, std::vector<ConfSetting>& out)
{
    vexo::UniqueFd fd(openTrusted(path, trust));
    if (fd.get() < 0)
        return;
    const vexo::ConfigFileText text = vexo::readConfigFd(fd.get());
    if (!text.ok()) {
        LX_DEBUG(LDAP_DBG_CONFIG, false, "ldap_conf: skipped %s: %s\n", path.c_str(), text.reason().c_str());
        return;
    }
    for (ConfSetting& setting : parseLdapConf(text.content))
        out.push_back(std::move(setting));
}

// Whether the stock library may read the working directory's files: they
// exist and pass our rules, or none of them exists.
bool workingDirectoryFilesTrusted()
{
    std::vector<std::string> names{"ldaprc"};
    if (const char* rc = std::getenv("LDAPRC"); rc != nullptr && rc[0] != '/')
        names.emplace_back(rc);
    for (const std::string& name : names) {
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0)
            continue;
        vexo::UniqueFd fd(openTrusted(name, Trust::WorkingDirectory, true));
        if (fd.get() < 0)
            return false;
    }
    return true;
}

// A user file name tried in the home directory, there with a leading dot,
// and as given (relative to the working directory unless absolute).
void readUserFiles(const char* name, std::vector<ConfSetting>& out)
{
    if (const char* home = std::getenv("HOME")) {
        readFile(std::string(home) + "/" + name, Trust::User, out);
        readFile(std::string(home) + "/." + name, Trust::User, out);
    }
    readFile(name, name[0] == '/' ? Trust::User : Trust::WorkingDirectory, out);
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
    readFile(LDAP_CONF_FILE, Trust::System, settings);
    // A set-user-ID process does not take its caller's files and variables.
    if (::geteuid() != ::getuid())
        return settings;
    readUserFiles("ldaprc", settings);
    if (const char* file = std::getenv("LDAPCONF"))
        readFile(file, Trust::System, settings);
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

void initStockLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        auto init = [] {
            int level = 0;
            ldap_get_option(nullptr, LDAP_OPT_DEBUG_LEVEL, &level);
        };
        if (::getenv("LDAPNOINIT") != nullptr || ::geteuid() != ::getuid() || workingDirectoryFilesTrusted()) {
            init();
            return;
        }
        // The stock library opens the working directory's "ldaprc" blocking
        // and takes it from anyone. Its one-time initialisation then runs
        // on a thread of its own whose working directory is "/", so the
        // process's stays as it is.
        std::thread([&] {
            if (::unshare(CLONE_FS) == 0 && ::chdir("/") == 0)
                init();
        }).join();
    });
}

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
