// The host checks written in the program itself: disk space (SPACECHK) and
// host name (HOSTNAME), and the processor count of the host information.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace vexo {

// Processors online.
long cpuCount();

// Requirements in MB for /var, /usr and /tmp from a --check-space value
// "var:usr:tmp": with exactly three fields each decimal prefix above 0
// replaces its default (50, 100, 10); any other count keeps all defaults.
std::array<long long, 3> spaceRequirements(const std::string& value);

// False when a field of a --check-space value asks for more than any disk
// can hold (beyond 2^64 bytes, the most a file system reports).
bool spaceRequirementsFit(const std::string& value);

// Test SPACECHK over /var, /usr and /tmp with the requirements of
// settings->checkSpace; returns the number of problems recorded.
int checkDiskSpace();

// Test HOSTNAME: warns when the host is called localhost or its full name
// lies in "localdomain".
void checkHostname();

}  // namespace vexo
