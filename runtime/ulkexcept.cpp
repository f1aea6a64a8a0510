#include "runtime/ulkexcept.h"

#include "runtime/exception_log.h"
#include "runtime/log.h"

ULKException::ULKException(const char* file, int line, const std::string& message, const char* module, int rc)
    : VEXOException(message, module, rc) {
    using vexo::Logger;
    // After Logger::shutdown the handle is empty: nothing is written.
    const vexo::LoggerPtr logger = Logger::GetThreadPrivateLogger("base.except");
    if (!logger) return;
    const std::string display(vexo::exceptionDisplayName(module));
    if (file == nullptr) file = "";
    if (logger->isLevelEnabled(Logger::DEBUG)) {
        logger->log(Logger::DEBUG, __FILE__, __LINE__, "ULKException", "Module=%s : %s (reference %s:%d rc: %d)",
                    display.c_str(), message.c_str(), file, line, rc);
    }
    if (logger->isLevelEnabled(Logger::DEBUG)) {
        logger->log(Logger::DEBUG, __FILE__, __LINE__, "ULKException", "Module=%s : %s (rc: %d)", display.c_str(),
                    message.c_str(), rc);
    }
}

ULKException::ULKException(NoRecord) : VEXOException(std::string(), std::string_view(), 0) {}

KerberosException::KerberosException(int rc, const std::string& message, const char* file, int line,
                                     const char* module)
    : ULKException(file, line, message, module, rc) {}

KerberosException::KerberosException() : ULKException(NoRecord{}) {}

LDAPException::LDAPException(const char* file, int line, const std::string& message, int rc)
    : ULKException(file, line, message, "LDAPException", rc) {}

LDAPException::LDAPException(const char* file, int line, const std::string& message, const char* module, int rc)
    : ULKException(file, line, message, module, rc) {}

LDAPReferralException::LDAPReferralException(const char* file, int line, const std::string& message, int rc)
    : LDAPException(file, line, message, "LDAPReferralException", rc) {}

LDAPNoSuchObjectException::LDAPNoSuchObjectException(const char* file, int line, const std::string& message,
                                                     int rc)
    : LDAPException(file, line, message, "LDAPNoSuchObjectException", rc) {}

BaseException::BaseException(const char* file, int line, const std::string& message, int rc)
    : ULKException(file, line, message, "BaseException", rc) {}

namespace vexo {

VIRovException::VIRovException(const char* file, int line, const std::string& message, int rc)
    : ULKException(file, line, message, "VIRovException", rc) {}

}  // namespace vexo
