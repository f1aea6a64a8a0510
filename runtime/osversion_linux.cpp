// Linux distribution from the release files that distributions kept before
// os-release. The first present file of a fixed list decides.

#include "runtime/osversion.h"
#include "runtime/osversion_internal.h"

#include <cctype>
#include <optional>
#include <vector>

namespace {

constexpr const char* kFunc = "DetectOSRevLinux";

constexpr const char* kEnterpriseRelease = "/etc/enterprise-release";
constexpr const char* kRedhatRelease = "/etc/redhat-release";
constexpr const char* kOracleRelease = "/etc/oracle-release";
constexpr const char* kSuseRelease = "/etc/SuSE-release";
constexpr const char* kUnitedLinuxRelease = "/etc/UnitedLinux-release";
constexpr const char* kDebianVersion = "/etc/debian_version";
constexpr const char* kSystemRelease = "/etc/system-release";

// "[ \t\r\n\f]+" below holds the white-space characters themselves.
constexpr const char* kReleaseTwo = "release[ \t\r\n\f]+([0-9]+)\\.([0-9]+)";
constexpr const char* kReleaseOne = "release[ \t\r\n\f]+([0-9]+)";
constexpr const char* kUpdate = "Update[ \t\r\n\f]+([0-9]+)";
constexpr const char* kEnterpriseEdition = "Enterprise Linux[ \t\r\n\f]+(.+)[ \t\r\n\f]+release";

struct Result {
    std::string& name;
    std::string& major;
    std::string& minor;
    std::string& edition;
};

bool containsText(const std::string& text, const char* needle)
{
    return text.find(needle) != std::string::npos;
}

// Matches pattern and, when at least minCount elements come back, sets
// major from group 1 and minor from group 2 (or "0" for one group).
bool takeVersion(const std::string& text, const char* pattern, int minCount, Result& r)
{
    std::vector<std::string> groups;
    if (MatchRegex(text, pattern, groups) < minCount)
        return false;
    r.major = groups[1];
    r.minor = minCount >= 3 ? groups[2] : "0";
    return true;
}

// "release N.M", else "release N".
bool releaseVersion(const std::string& line, Result& r)
{
    return takeVersion(line, kReleaseTwo, 3, r) || takeVersion(line, kReleaseOne, 2, r);
}

// The first line of a branch's file. None after "Failed to open file %s"
// when it does not open, and quietly when the line cannot be read.
std::optional<std::string> readFirstLine(const char* current)
{
    vexo::osversion::ReleaseFile file(current);
    if (!file.isOpen()) {
        VEXO_OSV_DEBUG(kFunc, "Failed to open file %s", current);
        return std::nullopt;
    }
    std::string line;
    if (!file.firstLine(line))
        return std::nullopt;
    return line;
}

// The whole text of a branch's file; none when it does not open.
std::optional<std::string> readWhole(const char* current)
{
    vexo::osversion::ReleaseFile file(current);
    if (!file.isOpen()) {
        VEXO_OSV_DEBUG(kFunc, "Failed to open file %s", current);
        return std::nullopt;
    }
    return file.rest();
}

void enterpriseLinuxRule(const std::string& line, const char* productName, const char* current, Result& r)
{
    if (!takeVersion(line, kReleaseTwo, 3, r)) {
        if (!takeVersion(line, kReleaseOne, 2, r)) {
            VEXO_OSV_DEBUG(kFunc, "Fail to detect OS version from %s", current);
            return;
        }
        std::vector<std::string> update;
        if (MatchRegex(line, kUpdate, update) >= 2)
            r.minor = update[1];
    }
    r.name = productName;
    if (vexo::osversion::readNumber(r.major) < 5) {
        r.edition = "server";
        return;
    }
    std::vector<std::string> groups;
    if (MatchRegex(line, kEnterpriseEdition, groups) >= 2) {
        if (containsText(groups[1], "Server"))
            r.edition = "server";
        else if (containsText(groups[1], "Client"))
            r.edition = "desktop";
    }
}

void oracleBranch(Result& r)
{
    const char* current = vexo::osversion::isRegularFile(kEnterpriseRelease) ? kEnterpriseRelease : kRedhatRelease;
    const std::optional<std::string> firstLine = readFirstLine(current);
    if (!firstLine)
        return;
    const std::string& line = *firstLine;
    if (containsText(line, "Enterprise Linux"))
        enterpriseLinuxRule(line, "Oracle Linux", current, r);
}

// Amazon Linux AMI named in /etc/system-release: only the name is known.
void amazonBranch(Result& r)
{
    const std::optional<std::string> line = readFirstLine(kSystemRelease);
    if (!line || !containsText(*line, "Amazon Linux AMI"))
        return;
    r.name = "Amazon Linux AMI";
    VEXO_OSV_DEBUG(kFunc, "Amazon Linux AMI earlier version detected, does not support");
}

void systemReleaseStep(Result& r)
{
    const char* current = kSystemRelease;
    if (!vexo::osversion::isRegularFile(current)) {
        VEXO_OSV_DEBUG(kFunc, "Fail to detect OS version from %s", current);
        return;
    }
    amazonBranch(r);
}

// A Red Hat family product named by the first line, with its version
// patterns and the message when none matches.
void simpleProduct(const std::string& line, const char* productName, const char* failure, const char* current, Result& r)
{
    if (!releaseVersion(line, r)) {
        VEXO_OSV_DEBUG(kFunc, failure, current);
        return;
    }
    r.name = productName;
    r.edition = "standard";
}

void redHatBranch(Result& r)
{
    const char* current = kRedhatRelease;
    const std::optional<std::string> firstLine = readFirstLine(current);
    if (!firstLine)
        return;
    const std::string& line = *firstLine;

    if (containsText(line, "Enterprise Linux")) {
        enterpriseLinuxRule(line, "Red Hat Enterprise Linux", current, r);
    } else if (containsText(line, "Fedora")) {
        if (!takeVersion(line, kReleaseOne, 2, r)) {
            VEXO_OSV_DEBUG(kFunc, "Fail to detect OS version from %s", current);
            return;
        }
        r.name = "Fedora";
        r.edition = "standard";
        if (vexo::osversion::readNumber(r.major) <= 13)
            VEXO_OSV_DEBUG(kFunc, "Fedora 13 or earlier version detected, does not support");
    } else if (containsText(line, "CentOS")) {
        simpleProduct(line, "CentOS", "Fail to detect CentOS version from %s", current, r);
    } else if (containsText(line, "Scientific Linux")) {
        simpleProduct(line, "Scientific Linux", "Fail to detect Scientific Linux version from %s", current, r);
    } else if (containsText(line, "Mandriva Linux")) {
        simpleProduct(line, "Mandriva Linux", "Fail to detect Mandriva Linux version from %s", current, r);
        if (r.name != "Mandriva Linux")
            return;
        r.edition = "unknown";
        std::vector<std::string> groups;
        if (MatchRegex(line, "Mandriva Linux[ \t\r\n\f]+(.+)[ \t\r\n\f]+release", groups) < 2)
            r.edition = "desktop";
        else if (containsText(groups[1], "Server"))
            r.edition = "server";
    } else if (containsText(line, "XenServer")) {
        if (!takeVersion(line, "release[ \t\r\n\f]+([0-9]+)\\.([0-9]+).+xenenterprise", 3, r) &&
            !takeVersion(line, "release[ \t\r\n\f]+([0-9]+).+xenenterprise", 2, r)) {
            VEXO_OSV_DEBUG(kFunc, "Fail to detect XenServer version from %s", current);
            return;
        }
        r.name = "XenServer";
        r.edition = "standard";
    } else {
        systemReleaseStep(r);
    }
}

void suseBranch(Result& r)
{
    const char* current = kSuseRelease;
    std::optional<std::string> whole = readWhole(current);
    if (!whole)
        return;
    std::string text = std::move(*whole);
    // The process never changes its locale: only a-z are upper-cased.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    const bool open = containsText(text, "OPEN");
    if (!open && !containsText(text, "SUSE")) {
        VEXO_OSV_DEBUG(kFunc, "Failed to detect OS version from %s", current);
        return;
    }
    if (!takeVersion(text, "VERSION[ \t\r\n\f]+=[ \t\r\n\f]+([0-9]+)\\.([0-9]+)", 3, r) &&
        !takeVersion(text, "VERSION[ \t\r\n\f]+=[ \t\r\n\f]+([0-9]+)", 2, r)) {
        VEXO_OSV_DEBUG(kFunc, "Failed to detect OS version from %s", current);
        return;
    }
    if (open) {
        r.name = "openSUSE";
        r.edition = "standard";
        return;
    }
    r.name = "SUSE Linux";
    if (containsText(text, "DESKTOP"))
        r.edition = "desktop";
    else if (containsText(text, "SERVER") || containsText(text, "SLES"))
        r.edition = "server";
}

void unitedLinuxBranch(Result& r)
{
    const char* current = kUnitedLinuxRelease;
    const std::optional<std::string> text = readWhole(current);
    if (!text)
        return;
    if (!containsText(*text, "VERSION = 1.")) {
        VEXO_OSV_DEBUG(kFunc, "Failed to detect OS version from %s", current);
        return;
    }
    r.name = "SUSE Linux";
    r.major = "8";
    r.minor = "0";
    r.edition = "standard";
}

// Ubuntu releases come in April and October: map any minor onto 04 or 10
// (6.06 was the one June release), rolling late minors into next April.
void normaliseUbuntu(Result& r)
{
    long major = vexo::osversion::readNumber(r.major);
    const long minor = vexo::osversion::readNumber(r.minor);
    long slot;
    if (major == 6) {
        if (minor >= 7) {
            major = 7;
            slot = 4;
        } else {
            slot = 6;
        }
    } else if (minor <= 4) {
        slot = 4;
    } else if (minor <= 10) {
        slot = 10;
    } else {
        ++major;
        slot = 4;
    }
    r.major = std::to_string(major);
    r.minor = slot == 10 ? "10" : "0" + std::to_string(slot);
}

void lsbBranch(Result& r)
{
    const char* current = vexo::osversion::kLsbRelease;
    const std::optional<std::string> whole = readWhole(current);
    if (!whole)
        return;
    const std::string& text = *whole;

    if (containsText(text, "DISTRIB_ID=Ubuntu")) {
        if (takeVersion(text, "DISTRIB_RELEASE=([0-9]+)\\.([0-9]+)", 3, r)) {
            r.name = "Ubuntu";
            r.edition = "standard";
            normaliseUbuntu(r);
        }
        return;
    }
    if (containsText(text, "DISTRIB_ID=\"Container Linux by CoreOS\"") ||
        containsText(text, "DISTRIB_ID=\"CoreOS Linux\"")) {
        std::vector<std::string> groups;
        if (MatchRegex(text, "DISTRIB_RELEASE=([0-9]+)\\.([0-9]+)\\.([0-9]+)", groups) >= 4) {
            r.major = groups[1];
            r.minor = groups[2] + "." + groups[3];
        } else if (!takeVersion(text, "DISTRIB_RELEASE=([0-9]+)\\.([0-9]+)", 3, r) &&
                   !takeVersion(text, "DISTRIB_RELEASE=([0-9]+)", 2, r)) {
            VEXO_OSV_DEBUG(kFunc, "Failed to detect OS version from %s", current);
            return;
        }
        r.name = "Container Linux by CoreOS";
        r.edition = "standard";
        return;
    }
    VEXO_OSV_DEBUG(kFunc, "Failed to detect OS version from %s", current);
}

void debianBranch(Result& r)
{
    const char* current = kDebianVersion;
    const std::optional<std::string> firstLine = readFirstLine(current);
    if (!firstLine)
        return;
    const std::string& line = *firstLine;
    std::vector<std::string> groups;
    if (MatchRegex(line, "([0-9]+)\\.([0-9]+)", groups) < 3) {
        VEXO_OSV_DEBUG(kFunc, "Failed to detect OS version from %s", current);
        return;
    }
    r.name = "Debian";
    r.edition = "standard";
    if (vexo::osversion::readNumber(groups[1]) > 4) {
        r.major = groups[1];
        r.minor = groups[2];
    } else {
        VEXO_OSV_DEBUG(kFunc, "Debian 4 or earlier version detected, does not support");
    }
}

} // namespace

void DetectOSRevLinux(std::string& name, std::string& major, std::string& minor, std::string& edition)
{
    vexo::osversion::setUnknown(name, major, minor, edition);
    Result r{name, major, minor, edition};
    if (vexo::osversion::isRegularFile(kEnterpriseRelease) ||
        (vexo::osversion::isRegularFile(kRedhatRelease) && vexo::osversion::isRegularFile(kOracleRelease)))
        oracleBranch(r);
    else if (vexo::osversion::isRegularFile(kRedhatRelease))
        redHatBranch(r);
    else if (vexo::osversion::isRegularFile(kSuseRelease))
        suseBranch(r);
    else if (vexo::osversion::isRegularFile(kUnitedLinuxRelease))
        unitedLinuxBranch(r);
    else if (vexo::osversion::isRegularFile(vexo::osversion::kLsbRelease))
        lsbBranch(r);
    else if (vexo::osversion::isRegularFile(kDebianVersion))
        debianBranch(r);
    else if (vexo::osversion::isRegularFile(kSystemRelease))
        amazonBranch(r);
    else
        VEXO_OSV_DEBUG(kFunc, "Failed to detect this Linux distribution");
}
