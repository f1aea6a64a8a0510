// The exception family of the core library and the text tables of result
// codes. Every failure travels as a VEXOException; most members write a DEBUG
// record about themselves on channel "util.except" when they are created, so
// the log shows where each failure was raised.
#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>

// Root of the family. Thrown by value, caught by reference.
class VEXOException : public std::exception {
public:
    // Writes no record. A type name beginning "vexo::" is stored without it.
    VEXOException(std::string message, std::string_view typeName, int rc);
    VEXOException(const VEXOException&) = default;
    VEXOException& operator=(const VEXOException&) = default;
    ~VEXOException() override;

    const char* what() const noexcept override;
    virtual int rc() const noexcept;
    virtual const char* typeName() const noexcept;
    // Class number of the stored type name (0 when it is not in the table).
    virtual int errorClass() const noexcept;

private:
    std::string m_message;
    std::string m_typeName;
    std::int32_t m_rc;
};

namespace vexo {

// Base of the library's own failures: (source file, line, message, type name,
// rc). Logs "(Display) : message (reference file:line rc: N)" at DEBUG on
// "util.except" unless the type name is exactly "EndOfFileException".
class Base_Exception : public VEXOException {
public:
    Base_Exception(const char* file, int line, const std::string& message, const char* typeName, int rc);
};

// Subclasses take (file, line, message, rc) and pass their own class name as
// the type name.
#define VEXO_DECLARE_BASE_EXCEPTION(Name)                                        \
    class Name : public Base_Exception {                                         \
    public:                                                                      \
        Name(const char* file, int line, const std::string& message, int rc)     \
            : Base_Exception(file, line, message, #Name, rc) {}                  \
    }

VEXO_DECLARE_BASE_EXCEPTION(SystemException);
VEXO_DECLARE_BASE_EXCEPTION(IOException);
VEXO_DECLARE_BASE_EXCEPTION(BadDataException);
VEXO_DECLARE_BASE_EXCEPTION(NotFoundException);
VEXO_DECLARE_BASE_EXCEPTION(TimeoutException);
VEXO_DECLARE_BASE_EXCEPTION(TryAgainException);
VEXO_DECLARE_BASE_EXCEPTION(AlreadyException);
VEXO_DECLARE_BASE_EXCEPTION(BufferFullException);
VEXO_DECLARE_BASE_EXCEPTION(AllocationFailedException);
VEXO_DECLARE_BASE_EXCEPTION(DNSUnavailableException);
VEXO_DECLARE_BASE_EXCEPTION(ExtSchemaException);
VEXO_DECLARE_BASE_EXCEPTION(EndOfFileException);
VEXO_DECLARE_BASE_EXCEPTION(ConfFileException);
VEXO_DECLARE_BASE_EXCEPTION(DomainNotFoundException);
VEXO_DECLARE_BASE_EXCEPTION(ZoneNotFoundException);
VEXO_DECLARE_BASE_EXCEPTION(ZoneBadMapException);
VEXO_DECLARE_BASE_EXCEPTION(FipsNonCompliantException);
VEXO_DECLARE_BASE_EXCEPTION(GSSCredException);
VEXO_DECLARE_BASE_EXCEPTION(KCryptException);
VEXO_DECLARE_BASE_EXCEPTION(NetBufException);
VEXO_DECLARE_BASE_EXCEPTION(NetIFException);
VEXO_DECLARE_BASE_EXCEPTION(NBTException);
VEXO_DECLARE_BASE_EXCEPTION(SMBException);
VEXO_DECLARE_BASE_EXCEPTION(SMBClientException);
VEXO_DECLARE_BASE_EXCEPTION(NTLMException);
VEXO_DECLARE_BASE_EXCEPTION(RPCException);
VEXO_DECLARE_BASE_EXCEPTION(NetAddrException);
VEXO_DECLARE_BASE_EXCEPTION(BSDSocketsException);
VEXO_DECLARE_BASE_EXCEPTION(CredApiException);

#undef VEXO_DECLARE_BASE_EXCEPTION

// A secure file check refused a file. Writes no record; rc is the reason.
class FileSecurityException : public VEXOException {
public:
    FileSecurityException(const std::string& message, std::string path, int reason);
    const std::string& path() const noexcept { return m_path; }
    int reason() const noexcept { return m_reason; }

private:
    std::string m_path;
    std::int32_t m_reason;
};

// Ends a queue worker. Empty message and type name, rc 0, no record.
class QueueInterrupted : public VEXOException {
public:
    QueueInterrupted();
    const char* what() const noexcept override;
};

// Class number of a type name, compared without regard to case; 0 when absent.
int errorClass(std::string_view typeName) noexcept;

// Text of an agent result code (1000 to 1042); "Unknown" otherwise.
const char* resultCodeText(int code) noexcept;

// Text of a Win32 error, HRESULT or NTSTATUS code; "Unknown error" otherwise.
// The texts may contain printf directives ("%1", "%hs"): pass them as an
// argument, never as a format.
const char* errorCodeText(std::uint32_t code) noexcept;

struct ErrorCodeRow {
    std::uint32_t code;
    const char* text;
};

enum class ErrorCodeGroup { Win32, HResult, NtStatus };

// The rows of one group of the errorCodeText table, in search order.
std::span<const ErrorCodeRow> errorCodeRows(ErrorCodeGroup group) noexcept;

// "OS call failed: <system text of err>".
std::string osCallFailedMessage(int err);

// Raises the OS-call failure: a SystemException with osCallFailedMessage(err)
// and result code rc, referencing the raising unit.
[[noreturn]] void throwOsCallFailed(const char* file, int line, int err, int rc);
[[noreturn]] inline void throwOsCallFailed(const char* file, int line, int err) {
    throwOsCallFailed(file, line, err, err);
}

}  // namespace vexo

namespace Sqlite {

// Failure of the authorization store's database layer.
class DBException : public vexo::Base_Exception {
public:
    DBException(const char* file, int line, const std::string& message, int rc)
        : Base_Exception(file, line, message, "Sqlite::DBException", rc) {}
    // The SQLite access layer's own failures carry the type name
    // "DBException"; the store's flag check keeps the qualified one.
    DBException(const char* file, int line, const std::string& message, int rc, const char* typeName)
        : Base_Exception(file, line, message, typeName, rc) {}
};

}  // namespace Sqlite
