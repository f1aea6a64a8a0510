#include "runtime/fips.h"

#include "runtime/osversion.h"

namespace vexo {

bool FipsModeEnabled() { return false; }
void FipsCheckAlgorithm(const std::string& /*algorithm*/) {}
bool FipsEncTypeAllowed(int /*encType*/) { return true; }
bool FipsCipherAllowed(const std::string& /*cipher*/) { return true; }
bool FipsMacAllowed(const std::string& /*mac*/) { return true; }
bool FipsChecksumTypeAllowed(int /*checksumType*/) { return true; }
void FipsConfigureContext(krb5_context /*context*/, const std::string& /*principal*/) {}
bool FipsAllowed() { return true; }
std::string FipsEchoName(const std::string& name) { return name; }

bool isFipsCapableName(const std::string& osName)
{
    for (const char* family : {"Red Hat Enterprise Linux", "OS X", "AIX"}) {
        if (osName.find(family) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool FipsCapablePlatform()
{
    std::string name;
    std::string version;
    GetOSNameAndVersion(name, version);
    return isFipsCapableName(name);
}

void appendIntArray(const int* array, int count, std::list<int>& out)
{
    for (int i = 0; i < count; ++i) {
        out.push_back(array[i]);
    }
}

}  // namespace vexo
