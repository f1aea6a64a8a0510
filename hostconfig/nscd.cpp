// nscd configuration and restart.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hostconfig/conf_util.h"
#include "hostconfig/edit_stream.h"
#include "hostconfig/editor_log.h"
#include "hostconfig/file_guards.h"
#include "hostconfig/file_modifier.h"
#include "hostconfig/line_tests.h"
#include "hostconfig/nscd.h"
#include "hostconfig/scripts.h"
#include "runtime/log.h"
#include "runtime/osport.h"
#include "runtime/tempdir.h"

namespace vexo {

namespace {

using confedit::configLogger;

constexpr char kSeparators[] = " \t";
constexpr size_t kPsPiece = 255;

}  // namespace

int ProcessNSCDLine(std::string& line, const char* table)
{
    size_t pos = line.find_first_not_of(kSeparators);
    static constexpr char kKeyword[] = "enable-cache";
    constexpr size_t kKeywordLength = sizeof(kKeyword) - 1;
    if (pos == std::string::npos || line.compare(pos, kKeywordLength, kKeyword) != 0) {
        return 0;
    }
    pos += kKeywordLength;
    if (pos >= line.size() || std::strchr(kSeparators, line[pos]) == nullptr) {
        return 0;
    }
    pos = line.find_first_not_of(kSeparators, pos);
    if (pos == std::string::npos) {
        return 0;
    }
    size_t end = line.find_first_of(kSeparators, pos);
    if (line.compare(pos, (end == std::string::npos ? line.size() : end) - pos, table) != 0) {
        return 0;
    }
    if (end == std::string::npos) {
        line += " no";
        return 2;
    }
    const size_t value = line.find_first_not_of(kSeparators, end);
    if (value == std::string::npos) {
        line += "no";
        return 2;
    }
    end = line.find_first_of(kSeparators, value);
    const size_t length = (end == std::string::npos ? line.size() : end) - value;
    if (line.compare(value, length, "no") == 0) {
        return 1;
    }
    line.replace(value, length, "no");
    return 2;
}

int DoNSCDConfig(FileModifier& modifier)
{
    const std::string file = modifier.getRealPath();
    confedit::EditFiles files;
    if (!files.open(file, modifier.getCreateWhenMissing())) {
        VEXO_LOG(configLogger(), Logger::DEBUG, "File %s does not exist. Please check.", file.c_str());
        return EDIT_IGNORED;
    }
    int passwd = 0;
    int group = 0;
    for (std::string line; std::getline(files.in, line);) {
        files.copyStream << line << '\n';
        if (!isCommentLine(line)) {
            if (passwd == 0) {
                passwd = ProcessNSCDLine(line, "passwd");
            }
            if (group == 0) {
                group = ProcessNSCDLine(line, "group");
            }
        }
        files.newStream << line << '\n';
    }
    bool changed = passwd == 2 || group == 2;
    if (passwd == 0) {
        files.newStream << "enable-cache passwd no\n";
        changed = true;
    }
    if (group == 0) {
        files.newStream << "enable-cache group no\n";
        changed = true;
    }
    int status = EDIT_FAILED;
    if (files.close()) {
        status = changed ? EDIT_CHANGED : EDIT_UNCHANGED;
    }
    return files.postProcess(status, file);
}

int ReConfigSystemServices(const std::string& argument, bool wait)
{
    VEXO_LOG(configLogger(), Logger::DEBUG, "Running %s: arg: %s, wait %d\n", NSCD_RESTART_SCRIPT, argument.c_str(),
             wait ? 1 : 0);
    return RunConfigScript(NSCD_RESTART_SCRIPT, argument, wait);
}

int ParsePsLine(const std::string& line, const char* name)
{
    std::vector<std::string> fields;
    size_t pos = 0;
    while ((pos = line.find_first_not_of(" \t\n", pos)) != std::string::npos) {
        const size_t end = line.find_first_of(" \t\n", pos);
        fields.push_back(line.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end;
    }
    if (fields.size() != 4 || fields[3] != name) {
        return 0;
    }
    const long pid = std::strtol(fields[0].c_str(), nullptr, 10);
    return pid > 0 && pid <= INT_MAX ? static_cast<int>(pid) : 0;
}

int PidFromPsOutput(const std::string& output, const char* name)
{
    size_t pos = 0;
    while (pos < output.size()) {
        const size_t newline = output.find('\n', pos);
        const size_t end = std::min(newline == std::string::npos ? output.size() : newline + 1, pos + kPsPiece);
        const int pid = ParsePsLine(output.substr(pos, end - pos), name);
        if (pid != 0) {
            return pid;
        }
        pos = end;
    }
    return 0;
}

int GetProcessPid(const char* name)
{
    char dir[PATH_MAX];
    if (getTempDir(dir, sizeof dir) != 0) {
        return 0;
    }
    std::string path = std::string(dir) + "/ps.temp.XXXXXX";
    FileDescriptor out(::mkstemp(path.data()));
    if (out.get() < 0) {
        return 0;
    }
    AutoFileDelete guard(path);
    FileDescriptor devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    const int fds[3] = {devNull.get(), out.get(), devNull.get()};
    char argv0[] = "ps";
    char argv1[] = "-e";
    char* const argv[] = {argv0, argv1, nullptr};
    if (spawnfv(0, 3, fds, "/bin/ps", argv) != 0) {
        return 0;
    }
    if (::lseek(out.get(), 0, SEEK_SET) != 0) {
        return 0;
    }
    const int readFd = ::dup(out.get());
    FILE* in = readFd >= 0 ? ::fdopen(readFd, "r") : nullptr;
    if (in == nullptr) {
        if (readFd >= 0) {
            ::close(readFd);
        }
        return 0;
    }
    std::string output;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
        output.append(buffer, got);
    }
    std::fclose(in);
    return PidFromPsOutput(output, name);
}

void RestartNscdIfRunning()
{
    const int pid = GetProcessPid("nscd");
    if (pid < 1) {
        VEXO_LOG(configLogger(), Logger::DEBUG, "nscd is not running");
        return;
    }
    VEXO_LOG(configLogger(), Logger::DEBUG, "nscd is running (pid %d), restart nscd", pid);
    const int result = RunConfigScript(NSCD_RESTART_SCRIPT, "restart", false);
    VEXO_LOG(configLogger(), Logger::DEBUG, "Restart nscd returns %d", result);
}

}  // namespace vexo
