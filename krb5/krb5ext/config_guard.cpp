#include "krb5/krb5ext/config_guard.h"

#include <dirent.h>
extern "C" {
#include <et/com_err.h>
}
#include <krb5.h>
#include <profile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <utility>

#include "krb5/krb5_channels.h"
#include "runtime/config_file.h"
#include "runtime/log.h"
#include "runtime/unique_fd.h"

namespace vexo::krb5ext {

namespace {

// The stock reader takes its lines with fgets into a buffer of this size.
const std::size_t STOCK_LINE_BUFFER = 2048;
// Far beyond any real configuration; a deeper chain is a loop or an attack.
const int MAX_INCLUDE_DEPTH = 16;
const int MAX_INCLUDED_FILES = 256;

using Found = std::vector<std::pair<std::string, bool>>;

void addOnce(Found& found, std::pair<std::string, bool> item)
{
    if (std::find(found.begin(), found.end(), item) == found.end()) {
        found.push_back(std::move(item));
    }
}

// One line as the stock reader sees it: up to a NUL, without the line ends
// at its end.
void scanLine(std::string line, Found& found)
{
    const auto nul = line.find('\0');
    if (nul != std::string::npos) {
        line.resize(nul);
    }
    auto directive = [&](const char* word, bool dir) {
        const std::size_t n = std::strlen(word);
        if (line.size() <= n || line.compare(0, n, word) != 0 ||
            !std::isspace(static_cast<unsigned char>(line[n]))) {
            return false;
        }
        std::size_t start = n;
        while (start < line.size() && std::isspace(static_cast<unsigned char>(line[start]))) {
            ++start;
        }
        std::size_t end = line.size();
        while (end > start && (line[end - 1] == '\n' || line[end - 1] == '\r')) {
            --end;
        }
        if (end > start) {
            addOnce(found, {line.substr(start, end - start), dir});
        }
        return true;
    };
    if (!directive("include", false)) {
        (void)directive("includedir", true);
    }
}

// The names an "includedir" reads: no dotfiles; names ending ".conf", or
// made of letters, digits, "-" and "_" only.
bool includedName(const char* name)
{
    if (name[0] == '.') {
        return false;
    }
    const std::size_t len = std::strlen(name);
    if (len >= 5 && std::strcmp(name + len - 5, ".conf") == 0) {
        return true;
    }
    for (const char* p = name; *p != '\0'; ++p) {
        if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '-' && *p != '_') {
            return false;
        }
    }
    return true;
}

// The refusal of the thread's last check, for the message of the failure
// it causes.
thread_local std::string lastRefusal;

void logConfigRefusal(const std::string& path, const std::string& reason)
{
    lastRefusal = path + ": " + reason;
    VEXO_LOG(getLogger(KERB_WRAP_CHANNEL), Logger::WARN, "Refused Kerberos configuration file %s: %s", path.c_str(),
             reason.c_str());
}

struct Walk {
    std::vector<std::pair<dev_t, ino_t>> chain;  // the files being read, outermost first
    int files = 0;
};

long checkText(const std::string& text, Walk& walk);

// An included file: what the stock reader could not open it reports
// itself; what it would block on or read without end is refused here.
long checkIncluded(const std::string& path, Walk& walk)
{
    UniqueFd fd;
    int error = 0;
    const ConfigFileStatus status = openConfigFile(path, fd, error);
    if (status == ConfigFileStatus::FAILED) {
        return 0;
    }
    if (status != ConfigFileStatus::OK) {
        logConfigRefusal(path, configFileReason(status, error));
        return PROF_FAIL_INCLUDE_FILE;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return 0;
    }
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    if (std::find(walk.chain.begin(), walk.chain.end(), id) != walk.chain.end()) {
        logConfigRefusal(path, "included within itself");
        return PROF_FAIL_INCLUDE_FILE;
    }
    if (static_cast<int>(walk.chain.size()) >= MAX_INCLUDE_DEPTH || ++walk.files > MAX_INCLUDED_FILES) {
        logConfigRefusal(path, "too many included files");
        return PROF_FAIL_INCLUDE_FILE;
    }
    const ConfigFileText text = readConfigFd(fd.get());
    if (!text.ok()) {
        logConfigRefusal(path, text.reason());
        return PROF_FAIL_INCLUDE_FILE;
    }
    walk.chain.push_back(id);
    const long code = checkText(text.content, walk);
    walk.chain.pop_back();
    return code;
}

long checkIncludedDir(const std::string& path, Walk& walk)
{
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), &::closedir);
    if (!dir) {
        return 0;  // the stock reader reports it
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!includedName(entry->d_name)) {
            continue;
        }
        const long code = checkIncluded(path + "/" + entry->d_name, walk);
        if (code != 0) {
            return code;
        }
    }
    return 0;
}

long checkText(const std::string& text, Walk& walk)
{
    for (const auto& [path, isDir] : includedPaths(text)) {
        const long code = isDir ? checkIncludedDir(path, walk) : checkIncluded(path, walk);
        if (code != 0) {
            return code;
        }
    }
    return 0;
}

}  // namespace

std::vector<std::pair<std::string, bool>> includedPaths(const std::string& text)
{
    Found found;
    // The lines of fgets: up to a newline or one byte short of the buffer.
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        end = std::min(end, start + STOCK_LINE_BUFFER - 1);
        scanLine(text.substr(start, end - start), found);
        start = end;
    }
    // A build that splits at foreign line ends as well sees these lines.
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find_first_of("\r\n", start);
        end = end == std::string::npos ? text.size() : end;
        scanLine(text.substr(start, end - start), found);
        start = end + 1;
    }
    return found;
}

std::string lastConfigRefusal()
{
    return lastRefusal;
}

long guardConfigFiles(const std::vector<std::string>& files)
{
    lastRefusal.clear();
    for (const std::string& path : files) {
        UniqueFd fd;
        int error = 0;
        const ConfigFileStatus status = openConfigFile(path, fd, error);
        if (status == ConfigFileStatus::FAILED) {
            continue;  // missing or unreadable: stock skips or reports it
        }
        if (status != ConfigFileStatus::OK) {
            logConfigRefusal(path, configFileReason(status, error));
            return KRB5_CONFIG_CANTOPEN;
        }
        const ConfigFileText text = readConfigFd(fd.get());
        if (!text.ok()) {
            logConfigRefusal(path, text.reason());
            return KRB5_CONFIG_CANTOPEN;
        }
        struct stat st {};
        Walk walk;
        if (::fstat(fd.get(), &st) == 0) {
            walk.chain.emplace_back(st.st_dev, st.st_ino);
        }
        const long code = checkText(text.content, walk);
        if (code != 0) {
            return code;
        }
    }
    return 0;
}

}  // namespace vexo::krb5ext
