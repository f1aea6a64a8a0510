// Operating-system family, the public entry points and the detectors for
// Solaris, AIX and HP-UX. The Linux detectors live in osversion_linux2.cpp
// (os-release) and osversion_linux.cpp (older release files).

#include "runtime/osversion.h"
#include "runtime/osversion_internal.h"

#include <sys/utsname.h>

#include <iterator>

namespace {

constexpr const char* kUnknown = "unknown";

} // namespace

std::string DetectOSFamily()
{
    struct utsname answer {};
    if (vexo::currentOsProbe().uname(answer) != 0) {
        VEXO_OSV_DEBUG("DetectOSFamily", "Failed to detect OS family");
        return kUnknown;
    }
    return answer.sysname;
}

void DetectOSRev(std::string& name, std::string& major, std::string& minor, std::string& edition)
{
    vexo::osversion::setUnknown(name, major, minor, edition);
    const std::string family = DetectOSFamily();
    if (family.find("Linux") != std::string::npos) {
        if (!DetectOSRevLinux2(name, major, minor, edition))
            DetectOSRevLinux(name, major, minor, edition);
    } else if (family.find("SunOS") != std::string::npos) {
        DetectOSRevSolaris(name, major, minor, edition);
    } else if (family.find("AIX") != std::string::npos) {
        DetectOSRevAix(name, major, minor, edition);
    } else if (family.find("HP-UX") != std::string::npos) {
        DetectOSRevHpux(name, major, minor, edition);
    }
}

void GetOSNameAndVersion(std::string& name, std::string& version)
{
    name = kUnknown;
    version = kUnknown;
    std::string major, minor, edition;
    DetectOSRev(name, major, minor, edition);
    if (name != kUnknown)
        version = major + "." + minor;
}

void GetOSNameAndVersionNumbers(std::string& name, int32_t& major, int32_t& minor)
{
    name = kUnknown;
    major = 0;
    minor = 0;
    std::string majorText, minorText, edition;
    DetectOSRev(name, majorText, minorText, edition);
    if (name != kUnknown) {
        major = static_cast<int32_t>(vexo::osversion::readNumber(majorText));
        minor = static_cast<int32_t>(vexo::osversion::readNumber(minorText));
    }
}

void DetectOSRevHpux(std::string& name, std::string& major, std::string& minor, std::string& edition)
{
    vexo::osversion::setUnknown(name, major, minor, edition);
    struct utsname answer {};
    if (vexo::currentOsProbe().uname(answer) != 0) {
        VEXO_OSV_DEBUG("DetectOSRevHpux", "Failed to detect HPUX version");
        return;
    }
    std::vector<std::string> groups;
    if (MatchRegex(answer.release, "B\\.([0-9]+)\\.([0-9]+)", groups) > 2) {
        major = groups[1];
        minor = groups[2];
        name = "HP-UX";
        edition = "standard";
    } else {
        VEXO_OSV_DEBUG("DetectOSRevHpux", "Failed to detect HPUX version");
    }
}

void DetectOSRevAix(std::string& name, std::string& major, std::string& minor, std::string& edition)
{
    vexo::osversion::setUnknown(name, major, minor, edition);
    struct utsname answer {};
    if (vexo::currentOsProbe().uname(answer) != 0) {
        VEXO_OSV_DEBUG("DetectOSRevAix", "Failed to detect AIX version.");
        return;
    }
    // AIX puts the major number in the version field and the minor number
    // in the release field.
    const long majorNumber = vexo::osversion::readNumber(answer.version);
    const long minorNumber = vexo::osversion::readNumber(answer.release);
    if (majorNumber > 0) {
        name = "AIX";
        edition = "standard";
        major = std::to_string(majorNumber);
        minor = std::to_string(minorNumber);
    } else {
        VEXO_OSV_DEBUG("DetectOSRevAix", "Failed to detect AIX version.");
    }
}

void DetectOSRevSolaris(std::string& name, std::string& major, std::string& minor, std::string& edition)
{
    vexo::osversion::setUnknown(name, major, minor, edition);
    struct utsname answer {};
    if (vexo::currentOsProbe().uname(answer) != 0)
        return;

    // SunOS 5.n is Solaris n.
    const std::string release = answer.release;
    const std::size_t dot = release.find('.');
    const long n = dot == std::string::npos ? 0 : vexo::osversion::readNumber(release.substr(dot + 1));
    if (n > 0) {
        if (n <= 10) {
            name = "Solaris";
            edition = "standard";
            major = std::to_string(n);
            minor = "0";
        } else {
            std::vector<std::string> groups;
            if (MatchRegex(answer.version, "([0-9]+)\\.([0-9]+)", groups) < 3) {
                VEXO_OSV_DEBUG("DetectOSRevSolaris", "OpenSolaris or Solaris Express detected");
            } else {
                major = groups[1];
                minor = groups[2];
                name = "Solaris";
                edition = "standard";
            }
        }
    }

    vexo::osversion::ReleaseFile file("/etc/release");
    if (!file.isOpen())
        return;
    const std::string text = file.rest();
    if (text.find("OpenSolaris") != std::string::npos) {
        vexo::osversion::setUnknown(name, major, minor, edition);
        VEXO_OSV_DEBUG("DetectOSRevSolaris", "OpenSolaris detected, we do not support it");
    } else if (text.find("Express") != std::string::npos) {
        name = "Solaris";
        edition = "standard";
        major = std::to_string(n);
        minor = "0";
        VEXO_OSV_DEBUG("DetectOSRevSolaris", "Solaris %d Express release detected.", static_cast<int>(n));
    }
}
