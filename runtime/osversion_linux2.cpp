// Linux distribution from /etc/os-release: the name from its first line,
// the version from the lines after it; Ubuntu and Linux Mint from
// /etc/lsb-release.

#include "runtime/osversion.h"
#include "runtime/osversion_internal.h"

#include <vector>

namespace {

constexpr const char* kOsRelease = "/etc/os-release";
constexpr const char* kDockerInit = "/.dockerinit";

// A version pattern with its number of groups: one group gives the major
// and minor "0", two give major and minor, three give major and the second
// and third joined by "." as minor.
struct VersionPattern {
    const char* pattern;
    int groups;
};

const VersionPattern kTwoNumber{"VERSION_ID=\"([0-9]+)\\.([0-9]+)\"", 2};
const VersionPattern kOneNumber{"VERSION_ID=\"([0-9]+)\"", 1};

enum class Row { Amazon, CentOS, Debian, Fedora, Mint, OpenSuse, Oracle, RedHat, Scientific, Sled, Sles, CoreOS, Ubuntu };

// What happens when no version pattern of a row is accepted.
enum class NoVersion { Undetermined, False };

struct RowSpec {
    Row row;
    const char* needle;
    const char* altNeedle;
    std::vector<VersionPattern> patterns;
    const char* name;
    const char* failure; // message before the exit, or none
    NoVersion noVersion;
};

const std::vector<RowSpec>& rows()
{
    static const std::vector<RowSpec> table = {
        {Row::Amazon, "Amazon Linux", nullptr, {kTwoNumber, kOneNumber}, "Amazon Linux", nullptr, NoVersion::Undetermined},
        {Row::CentOS, "CentOS", nullptr, {kTwoNumber, kOneNumber}, "CentOS", "Fail to detect CentOS version from %s",
         NoVersion::Undetermined},
        {Row::Debian, "Debian", nullptr, {kTwoNumber, kOneNumber}, "Debian", "Failed to detect OS version from %s",
         NoVersion::Undetermined},
        {Row::Fedora, "Fedora", nullptr, {kOneNumber}, "Fedora", "Fail to detect OS version from %s", NoVersion::Undetermined},
        {Row::Mint, "Linux Mint LMDE", nullptr, {kTwoNumber, kOneNumber}, "Linux Mint LMDE", "Fail to detect OS version from %s",
         NoVersion::Undetermined},
        {Row::OpenSuse, "openSUSE", nullptr, {{"VERSION_ID=\"([0-9]+)\\.([A-Za-z0-9_]+)\"", 2}, kOneNumber}, "openSUSE",
         "Failed to detect OS version from %s", NoVersion::False},
        {Row::Oracle, "Oracle Linux", nullptr, {kTwoNumber, kOneNumber}, "Oracle Linux", "Failed to detect OS version from %s",
         NoVersion::False},
        {Row::RedHat, "Red Hat Enterprise Linux", nullptr, {kTwoNumber, kOneNumber}, "Red Hat Enterprise Linux",
         "Failed to detect OS version from %s", NoVersion::False},
        {Row::Scientific, "Scientific Linux", nullptr, {kTwoNumber, kOneNumber}, "Scientific Linux",
         "Failed to detect OS version from %s", NoVersion::False},
        {Row::Sled, "SLED", nullptr, {kTwoNumber, kOneNumber}, "SUSE Linux", "Failed to detect OS version from %s", NoVersion::False},
        {Row::Sles, "SLES", nullptr, {kTwoNumber, kOneNumber}, "SUSE Linux", "Failed to detect OS version from %s", NoVersion::False},
        {Row::CoreOS,
         "Container Linux by CoreOS",
         "CoreOS Linux",
         {{"VERSION_ID=([0-9]+)\\.([0-9]+)\\.([0-9]+)", 3}, {"VERSION_ID=([0-9]+)\\.([0-9]+)", 2}, {"VERSION_ID=([0-9]+)", 1}},
         "Container Linux by CoreOS",
         "Failed to detect OS version from %s",
         NoVersion::False},
        {Row::Ubuntu, "Ubuntu", nullptr, {}, nullptr, nullptr, NoVersion::False},
    };
    return table;
}

bool containsIfGiven(const std::string& text, const char* needle)
{
    return needle && text.find(needle) != std::string::npos;
}

// Tries the patterns in order; the first accepted one sets major and minor.
bool matchVersion(const std::string& text, const std::vector<VersionPattern>& patterns, std::string& major,
                  std::string& minor, int* acceptedGroups = nullptr)
{
    std::vector<std::string> groups;
    for (const VersionPattern& p : patterns) {
        if (MatchRegex(text, p.pattern, groups) < p.groups + 1)
            continue;
        major = groups[1];
        if (p.groups == 1)
            minor = "0";
        else if (p.groups == 2)
            minor = groups[2];
        else
            minor = groups[2] + "." + groups[3];
        if (acceptedGroups)
            *acceptedGroups = p.groups;
        return true;
    }
    return false;
}

bool undetermined()
{
    VEXO_OSV_DEBUG("DetectOSRevLinux2", "/etc/os-release exists but OS version is unknown");
    return false;
}

bool ubuntuProcedure(std::string& name, std::string& major, std::string& minor, std::string& edition)
{
    const char* current = vexo::osversion::kLsbRelease;
    if (!vexo::osversion::isFileOrLink(current)) {
        VEXO_OSV_DEBUG("DetectOSRevLinux2", "Failed to detect OS version from %s", current);
        return false;
    }
    vexo::osversion::ReleaseFile file(current);
    if (!file.isOpen()) {
        VEXO_OSV_DEBUG("DetectOSRevLinux2", "Failed to open file %s", current);
        return false;
    }
    const std::string text = file.rest();
    const std::vector<VersionPattern> release = {{"DISTRIB_RELEASE=([0-9]+)\\.([0-9]+)", 2}, {"DISTRIB_RELEASE=([0-9]+)", 1}};

    if (containsIfGiven(text, "DISTRIB_ID=LinuxMint")) {
        int accepted = 0;
        if (!matchVersion(text, release, major, minor, &accepted))
            return undetermined();
        name = "Linux Mint";
        edition = "standard";
        const long m = vexo::osversion::readNumber(major);
        if (accepted == 2 && (m == 15 || m == 16))
            VEXO_OSV_DEBUG("DetectOSRevLinux2", "Linux Mint version 15 or 16 detected, does not support");
        if (accepted == 1 && (m == 12 || m == 14))
            VEXO_OSV_DEBUG("DetectOSRevLinux2", "Linux Mint version 12 or 14detected, does not support");
        return true;
    }

    if (matchVersion(text, release, major, minor)) {
        name = "Ubuntu";
        edition = "standard";
        if (vexo::osversion::readNumber(major) == 14 && vexo::osversion::readNumber(minor) == 10)
            VEXO_OSV_DEBUG("DetectOSRevLinux2", "ubuntu version 14.10 detected, does not support");
    }
    return true;
}

} // namespace

bool DetectAtomic()
{
    if (!vexo::osversion::isRegularFile(kDockerInit))
        return false;
    VEXO_OSV_DEBUG("DetectAtomic", "Found %s file so this is a Super Privileged container.", kDockerInit);
    return true;
}

bool DetectOSRevLinux2(std::string& name, std::string& major, std::string& minor, std::string& edition)
{
    vexo::osversion::setUnknown(name, major, minor, edition);
    // A dangling link counts as present here (and then fails to open).
    if (!vexo::osversion::isFileOrLink(kOsRelease))
        return false;
    const char* current = kOsRelease;
    vexo::osversion::ReleaseFile file(current);
    if (!file.isOpen()) {
        VEXO_OSV_DEBUG("DetectOSRevLinux2", "Failed to open file %s", current);
        return false;
    }
    std::string firstLine;
    if (!file.firstLine(firstLine)) {
        VEXO_OSV_DEBUG("DetectOSRevLinux2", "Failed to read file %s", current);
        return false;
    }
    // The name is searched in the first line only, the version in the rest.
    const std::string remainder = file.rest();

    const RowSpec* spec = nullptr;
    for (const RowSpec& candidate : rows()) {
        if (containsIfGiven(firstLine, candidate.needle) || containsIfGiven(firstLine, candidate.altNeedle)) {
            spec = &candidate;
            break;
        }
    }
    if (!spec) {
        VEXO_OSV_DEBUG("DetectOSRevLinux2", "Fail to detect OS version from %s", current);
        return false;
    }
    if (spec->row == Row::Ubuntu)
        return ubuntuProcedure(name, major, minor, edition);

    int accepted = 0;
    if (!matchVersion(remainder, spec->patterns, major, minor, &accepted)) {
        if (spec->failure)
            VEXO_OSV_DEBUG("DetectOSRevLinux2", spec->failure, current);
        return spec->noVersion == NoVersion::Undetermined ? undetermined() : false;
    }
    name = spec->name;
    edition = "standard";

    switch (spec->row) {
    case Row::Amazon:
        if (accepted == 2 && containsIfGiven(firstLine, "Amazon Linux AMI")) {
            name = "Amazon Linux AMI";
            // 2016 and 09 read together as 201609.
            if (vexo::osversion::readNumber(major + minor) <= 201702)
                VEXO_OSV_DEBUG("DetectOSRevLinux2", "Amazon Linux AMI earlier version detected, does not support");
        }
        return true;
    case Row::Fedora:
        if (vexo::osversion::readNumber(major) == 20) {
            VEXO_OSV_DEBUG("DetectOSRevLinux2", "Fedora version 20 detected, does not support");
            return undetermined();
        }
        return true;
    case Row::RedHat:
        // Outside a super-privileged container the release files decide.
        return DetectAtomic();
    default:
        return true;
    }
}
