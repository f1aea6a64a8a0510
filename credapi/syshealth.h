// System status texts and the registry of subsystem health.
//
// SysStatusMap describes one failure uniformly: the exception class that
// ended an operation, its result code, message and operation name, the code
// space of the code (Kerberos, LDAP, NT status, result codes, errno...) and
// a classification pair from fixed tables.
//
// The registry remembers, per subsystem name, whether its last operation
// failed, how often, when it last failed and recovered, and why. Transitions
// are logged on channel "subsystem.health". One process-wide reader/writer
// lock guards it; nothing is saved.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

class VEXOException;

namespace vexo {

// The code space of a status's code.
enum StatusKind {
    STATUS_KIND_NONE = 0,
    STATUS_KIND_KERBEROS = 1,
    STATUS_KIND_LDAP = 2,
    STATUS_KIND_NTSTATUS = 3,
    STATUS_KIND_RESULTCODE = 4,
    STATUS_KIND_AZMAN = 5,
    STATUS_KIND_DNS = 6,
    STATUS_KIND_ERRNO = 7,
    STATUS_KIND_FIPS = 9,
    STATUS_KIND_EOL = 10,
};

class SysStatusMap {
public:
    // A cleared status: numbers 0, strings empty.
    SysStatusMap() = default;
    SysStatusMap(const SysStatusMap&) = default;
    SysStatusMap& operator=(const SysStatusMap&) = default;
    // Classified from the exception's class number, code and message.
    SysStatusMap(const VEXOException& error, const std::string& operation);
    virtual ~SysStatusMap() = default;

    void assign(const SysStatusMap& other) { *this = other; }
    void set(int errorClass, int code, const std::string& reason, int kind, int detail, int category,
             const std::string& operation);
    // Stores the four values (a code of 0 as -1) and sets kind, category
    // and detail from the class and code tables.
    void classify(int errorClass, int code, const std::string& reason, const std::string& operation);
    bool isClear() const { return errorClass == 0 && code == 0 && detail == 0 && category == 0; }
    // The text of code in the code space kind (the reason when withReason
    // and the space has no texts), with " (operation)" after a non-empty
    // text.
    std::string text(int kind, int code, bool withReason) const;

    int errorClass = 0;
    int code = 0;
    std::string reason;
    std::string operation;
    int kind = 0;
    int detail = 0;
    int category = 0;
};

// The NT status an exception of the NTLM, SMB or RPC families carries;
// 0xC00000C4 (STATUS_UNEXPECTED_NETWORK_ERROR) for every other exception.
std::uint32_t ExceptionToNtStatus(const VEXOException& error);

// The subsystems' names.
inline constexpr char SUBSYS_HOST[] = "Host";
inline constexpr char SUBSYS_SMB[] = "SMB";
inline constexpr char SUBSYS_HOSTPWD[] = "HostPwd";
inline constexpr char SUBSYS_HOSTAUTH[] = "HostAuth";
inline constexpr char SUBSYS_PWDVERIFY[] = "PwdVerify";
// The names the agent's code uses.
inline constexpr const char* HEALTH_HOST = SUBSYS_HOST;
inline constexpr const char* HEALTH_SMB = SUBSYS_SMB;
inline constexpr const char* HEALTH_HOST_PWD = SUBSYS_HOSTPWD;
inline constexpr const char* HEALTH_HOST_AUTH = SUBSYS_HOSTAUTH;
inline constexpr const char* HEALTH_PWD_VERIFY = SUBSYS_PWDVERIFY;

// Records a problem: WARN "%s: Subsystem health problem Operation: %s
// Reason: %s" on the transition from healthy (a first report included).
void SetSubSystemHealth(const std::string& name, const VEXOException& error, const std::string& operation);
// Marks a subsystem with a record healthy again: INFO "%s: Subsystem health
// restored" on the transition. A name without a record creates nothing.
void ResetSubSystemHealth(const std::string& name);
// Drops every record; INFO "System health history cleared".
void ClearSystemHealth();
// Every record healthy (an empty registry is).
bool IsSystemHealthy();
// True for a name without a record.
bool IsSubSystemHealthy(const std::string& name);
// The last problem of an unhealthy subsystem, else a cleared status.
SysStatusMap GetSubSystemStatus(const std::string& name);
// The last problem of the first unhealthy subsystem in name order, else a
// cleared status.
SysStatusMap GetSystemStatus();
// The header, then eight TAB lines and an empty line per record in name
// order ("No health history\n\n" for none).
std::string DumpSystemHealth();

// The clock of the registry's times (seconds); time(nullptr) by default.
// Returns the previous one.
using HealthClock = std::time_t (*)();
HealthClock setHealthClock(HealthClock clock);

}  // namespace vexo
