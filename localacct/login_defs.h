// Where the system accounts end (not for use outside localacct/): "UID_MIN"
// and "GID_MIN" of /etc/login.defs, below which `useradd -r` places system
// accounts and groups. The strict modes never delete those, nor the
// overflow account and group (nobody, nogroup).
#pragma once

#include <string>

namespace vexo::localacct {

constexpr unsigned long long kDefaultIdMin = 1000;
constexpr unsigned long long kOverflowId = 65534;

struct SystemIdLimits {
    unsigned long long uidMin = kDefaultIdMin;
    unsigned long long gidMin = kDefaultIdMin;
};

// The limits of the file (read the safe way); a key that is missing or not
// a decimal number, or a file that cannot be read, leaves its default.
SystemIdLimits readSystemIdLimits(const std::string& loginDefs);

// A system account or group of the strict modes: its id text is a number
// below min, or the overflow id.
bool isSystemId(const std::string& idText, unsigned long long min);

// What a strict mode does with an unmanaged file account of that id text:
// removes it, or keeps it as an id 0 account or as a system account.
enum class StrictKeep { No, IdZero, SystemId };
StrictKeep strictKeeps(const std::string& idText, unsigned long long min);

}  // namespace vexo::localacct
