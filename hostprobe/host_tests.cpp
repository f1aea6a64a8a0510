#include "hostprobe/host_tests.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>

#include "runtime/osutil.h"
#include "hostprobe/check_options.h"
#include "hostprobe/test_result.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

const std::array<const char*, 3> SPACE_DIRECTORIES = {"/var", "/usr", "/tmp"};
const std::array<long long, 3> DEFAULT_SPACE_MB = {50, 100, 10};
const unsigned long long MEGABYTE = 1048576;
// The most MB a file system can report: 2^64 bytes.
const long long MAX_SPACE_MB = static_cast<long long>(std::numeric_limits<unsigned long long>::max() / MEGABYTE);

// One file system: what remains of its space after the requirements of the
// directories on it, and those directories.
struct SpaceEntry {
    long long remaining = 0;
    std::string directories;
};

long long saturatingSubtract(long long a, long long b) {
    long long result = 0;
    if (__builtin_sub_overflow(a, b, &result)) {
        return b > 0 ? -std::numeric_limits<long long>::max() : std::numeric_limits<long long>::max();
    }
    return std::max(result, -std::numeric_limits<long long>::max());
}

// Space available to unprivileged users in MB, computed in 64 bits so block
// sizes below 512 bytes count too.
long long availableMegabytes(const struct statvfs& fs) {
    unsigned long long bytes = static_cast<unsigned long long>(fs.f_frsize) * fs.f_bavail;
    unsigned long long mb = bytes / MEGABYTE;
    return static_cast<long long>(std::min<unsigned long long>(mb, std::numeric_limits<long long>::max()));
}

void recordAccessFailure(Test& test, const char* directory, int& problems) {
    int error = errno;
    test.setFailed();
    test.addComment("Cannot access %s: %d.\n", directory, error);
    ++problems;
}

}  // namespace

long cpuCount() {
    return ::sysconf(_SC_NPROCESSORS_ONLN);
}

std::array<long long, 3> spaceRequirements(const std::string& value) {
    std::array<long long, 3> result = DEFAULT_SPACE_MB;
    if (value.empty()) {
        return result;
    }
    std::vector<std::string> fields;
    splitChar(':', value, fields);
    if (fields.size() != result.size()) {
        return result;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        long long number = std::strtoll(fields[i].c_str(), nullptr, 10);
        if (number > 0) {
            result[i] = number;
        }
    }
    return result;
}

bool spaceRequirementsFit(const std::string& value) {
    std::vector<std::string> fields;
    splitChar(':', value, fields);
    for (const std::string& field : fields) {
        errno = 0;
        long long number = std::strtoll(field.c_str(), nullptr, 10);
        if (number > 0 && (errno == ERANGE || number > MAX_SPACE_MB)) {
            return false;
        }
    }
    return true;
}

int checkDiskSpace() {
    std::array<long long, 3> required = spaceRequirements(settings->checkSpace);
    Test test("SPACECHK", "Check if there is enough disk space in /var /usr /tmp");
    int problems = 0;
    std::map<dev_t, SpaceEntry> entries;
    for (std::size_t i = 0; i < SPACE_DIRECTORIES.size(); ++i) {
        const char* directory = SPACE_DIRECTORIES[i];
        struct stat st {};
        if (::stat(directory, &st) != 0) {
            recordAccessFailure(test, directory, problems);
            continue;
        }
        auto found = entries.find(st.st_dev);
        if (found == entries.end()) {
            struct statvfs fs {};
            if (::statvfs(directory, &fs) != 0) {
                recordAccessFailure(test, directory, problems);
                continue;
            }
            found = entries.emplace(st.st_dev, SpaceEntry{availableMegabytes(fs), std::string()}).first;
        }
        found->second.remaining = saturatingSubtract(found->second.remaining, required[i]);
        found->second.directories += directory;
        found->second.directories += ' ';
    }
    for (const auto& [device, entry] : entries) {
        if (entry.remaining < 0) {
            test.setFailed();
            test.addComment("Additional %lld MB required for directory %s.\n", -entry.remaining,
                            entry.directories.c_str());
            ++problems;
        }
    }
    return problems;
}

void checkHostname() {
    Test test("HOSTNAME", "Verify hostname setting");
    std::string shortName = shortHostName();
    if (shortName == "localhost" || fullHostName().find("localdomain") != std::string::npos) {
        test.setWarning();
        test.addComment("Computer name should not be localhost or");
        test.addComment("localhost.localdomain. You may edit /etc/hosts or your");
        test.addComment("DNS server to set your hostname correctly or you must");
        test.addComment("use the --name option when running domlink.");
    }
}

}  // namespace vexo
