#include "runtime/error_util.h"

#include <strings.h>

#include <array>
#include <cstring>

#include "runtime/exception_log.h"
#include "runtime/log.h"

namespace {

constexpr std::string_view kVexoPrefix = "vexo::";

std::string_view withoutVexoPrefix(std::string_view name) {
    if (name.substr(0, kVexoPrefix.size()) == kVexoPrefix) name.remove_prefix(kVexoPrefix.size());
    return name;
}

// Class numbers are the positions in this table.
constexpr std::array<std::string_view, 56> kClassNames = {
    "Unknown",
    "LogicException",
    "IOException",
    "SystemException",
    "NotFoundException",
    "TryAgainException",
    "AlreadyException",
    "UserNotFoundException",
    "DomainNotFoundException",
    "BadDataException",
    "ConnectionBrokenException",
    "ZoneNotFoundException",
    "ZoneBadMapException",
    "TimeoutException",
    "BufferFullException",
    "AllocationFailedException",
    "DNSUnavailableException",
    "ExtSchemaException",
    "EndOfFileException",
    "BadTableException",
    "AttributeNotFoundException",
    "BadZoneDataMismatchException",
    "ConfFileException",
    "BaseException",
    "GSSCredException",
    "LDAPGSSException",
    "KCryptException",
    "NetBufException",
    "InteropException",
    "TreeCopyFailure",
    "DSException",
    "GPException",
    "SamException",
    "RegExpException",
    "KqDigestException",
    "NfsSetupException",
    "SambaSetupException",
    "KivfsException",
    "NBTException",
    "NetIFException",
    "NTLMException",
    "SMBException",
    "RPCException",
    "NetAddrException",
    "BSDSocketsException",
    "SMBClientException",
    "InvalidRangeException",
    "KerberosException",
    "LDAPException",
    "LDAPReferralException",
    "LDAPNoSuchObjectException",
    "ADSMBException",
    "FipsNonCompliantException",
    "EndOfListException",
    "FileSecurityException",
    "ECID_LAST",
};

struct ResultCodeRow {
    int code;
    const char* text;
};

constexpr ResultCodeRow kResultCodes[] = {
    {1000, "Success"},
    {1001, "Invalid User"},
    {1002, "Bad Packet"},
    {1003, "Unknown Error"},
    {1004, "Bad Data"},
    {1005, "Not Joined"},
    {1006, "Value Not Set"},
    {1007, "No Server"},
    {1008, "Not Found"},
    {1009, "Permission Error"},
    {1010, "IO Error"},
    {1011, "Account Expired"},
    {1012, "Password Expired"},
    {1013, "Password Policy Not Matched"},
    {1014, "Password Change Rejected"},
    {1015, "Workstation Denied"},
    {1016, "In Another Domain"},
    {1017, "Client Disconnected"},
    {1018, "Process Authentication"},
    {1019, "Network Error"},
    {1020, "Already Joined"},
    {1021, "Name Matches DC"},
    {1022, "Invalid Container"},
    {1023, "Group Policy Not Found"},
    {1024, "Host Zone Access Permission"},
    {1025, "OutBound Trust"},
    {1026, "No Memory"},
    {1027, "Account disabled"},
    {1028, "Account locked out"},
    {1029, "Account logon hour restrictions"},
    {1030, "Invalid Password"},
    {1031, "Invalid Host name"},
    {1032, "Writable Domain Controller Not Found"},
    {1033, "User service ticket not cached"},
    {1034, "There is no directory service for MIT Realm"},
    {1035, "Operation was aborted"},
    {1036, "Name is blocked in configuration file"},
    {1037, "Not implemented in NULL Schema"},
    {1038,
     "Zone server AD domain and AD domain that you are going to join are not located in the same forest."},
    {1039, "Operation is in progress"},
    {1042, "PAC Information cannot be validated, probably is being tampered."},
};

}  // namespace

VEXOException::VEXOException(std::string message, std::string_view typeName, int rc)
    : m_message(std::move(message)), m_typeName(withoutVexoPrefix(typeName)), m_rc(rc) {}

VEXOException::~VEXOException() = default;

const char* VEXOException::what() const noexcept { return m_message.c_str(); }

int VEXOException::rc() const noexcept { return m_rc; }

const char* VEXOException::typeName() const noexcept { return m_typeName.c_str(); }

int VEXOException::errorClass() const noexcept { return vexo::errorClass(m_typeName); }

namespace vexo {

Base_Exception::Base_Exception(const char* file, int line, const std::string& message, const char* typeName,
                               int rc)
    : VEXOException(message, typeName, rc) {
    // After Logger::shutdown the handle is empty: exceptions raised during
    // exit then write nothing.
    const LoggerPtr logger = Logger::GetThreadPrivateLogger("util.except");
    if (std::strcmp(typeName, "EndOfFileException") == 0) return;
    if (!logger || !logger->isLevelEnabled(Logger::DEBUG)) return;
    const std::string display(exceptionDisplayName(typeName));
    logger->log(Logger::DEBUG, __FILE__, __LINE__, "Base_Exception", "(%s) : %s (reference %s:%d rc: %d)",
                display.c_str(), message.c_str(), file != nullptr ? file : "", line, rc);
}

FileSecurityException::FileSecurityException(const std::string& message, std::string path, int reason)
    : VEXOException(message, "FileSecurityException", reason), m_path(std::move(path)), m_reason(reason) {}

QueueInterrupted::QueueInterrupted() : VEXOException(std::string(), std::string_view(), 0) {}

const char* QueueInterrupted::what() const noexcept { return "QueueInterrupted exception"; }

int errorClass(std::string_view typeName) noexcept {
    for (std::size_t i = 0; i < kClassNames.size(); ++i) {
        const std::string_view name = kClassNames[i];
        if (name.size() == typeName.size() && ::strncasecmp(name.data(), typeName.data(), name.size()) == 0) {
            return static_cast<int>(i);
        }
    }
    return 0;
}

const char* resultCodeText(int code) noexcept {
    for (const ResultCodeRow& row : kResultCodes) {
        if (row.code == code) return row.text;
    }
    return "Unknown";
}

std::string osCallFailedMessage(int err) {
    char buffer[512];
    // GNU strerror_r: the result may point at a static text instead of buffer.
    const char* text = ::strerror_r(err, buffer, sizeof buffer);
    std::string message = "OS call failed: ";
    message += text;
    return message;
}

void throwOsCallFailed(const char* file, int line, int err, int rc) {
    throw SystemException(file, line, osCallFailedMessage(err), rc);
}

}  // namespace vexo
