#pragma once
// Which operating system the host runs: the uname family and, per family,
// the product name, major and minor version and edition. Every result text
// is "unknown" where a detector cannot tell. Nothing is cached and nothing
// raises; failures are DEBUG records on channel "util.osversion". The host
// is read through vexo::currentOsProbe() (runtime/osprobe.h).

#include <cstdint>
#include <string>
#include <vector>

// The system name uname reports ("Linux", "SunOS", ...), or "unknown".
std::string DetectOSFamily();

// name, major, minor and edition of the running system.
void DetectOSRev(std::string& name, std::string& major, std::string& minor, std::string& edition);

// name as DetectOSRev gives it; version is major "." minor whenever the
// name is known (so a name-only result gives "unknown.unknown"), else
// "unknown".
void GetOSNameAndVersion(std::string& name, std::string& version);

// name as above; major and minor read as leading decimal digits (0 for
// "unknown"), 0 and 0 when the name is unknown.
void GetOSNameAndVersionNumbers(std::string& name, int32_t& major, int32_t& minor);

void DetectOSRevSolaris(std::string& name, std::string& major, std::string& minor, std::string& edition);
void DetectOSRevAix(std::string& name, std::string& major, std::string& minor, std::string& edition);
void DetectOSRevHpux(std::string& name, std::string& major, std::string& minor, std::string& edition);

// Linux from /etc/os-release (and /etc/lsb-release for Ubuntu and Mint).
// False tells the caller to run DetectOSRevLinux, which starts afresh.
bool DetectOSRevLinux2(std::string& name, std::string& major, std::string& minor, std::string& edition);

// Linux from the older release files.
void DetectOSRevLinux(std::string& name, std::string& major, std::string& minor, std::string& edition);

// True when "/.dockerinit" is a regular file (a super-privileged container).
bool DetectAtomic();

// POSIX extended match of pattern against text with ten slots. groups is
// cleared, then receives the whole match and every group that took part,
// in order (a group that took no part leaves no element). Returns -1 when
// the pattern does not compile, 0 on no match, else the number of elements.
int32_t MatchRegex(const std::string& text, const std::string& pattern, std::vector<std::string>& groups);
