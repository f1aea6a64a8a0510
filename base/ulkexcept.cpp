#include "base/ulkexcept.h"

#include "util/exception_log.h"

ULKException::ULKException(const char* file, int line, const std::string& message, const char* module, int rc)
    : VEXOException(message, module, rc) {
    vexo::logModuleException(file, line, message, module, rc);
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
