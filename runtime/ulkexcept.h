// Module exceptions: failures reported by a module (Kerberos, LDAP, the
// agent) with the module's own result code. Each logs two DEBUG records on
// "base.except" when created.
#pragma once

#include <string>

#include "runtime/error_util.h"

class ULKException : public VEXOException {
public:
    // module is the type name ("KerberosException", "LDAPException"...).
    ULKException(const char* file, int line, const std::string& message, const char* module, int rc);

protected:
    struct NoRecord {};
    // The empty exception: empty message and type name, rc 0, no record.
    explicit ULKException(NoRecord);
};

class KerberosException : public ULKException {
public:
    // Code first; raisers pass "KerberosException" as the module.
    KerberosException(int rc, const std::string& message, const char* file, int line,
                      const char* module = "KerberosException");
    // Holder of "no Kerberos failure yet"; writes nothing.
    KerberosException();
};

class LDAPException : public ULKException {
public:
    LDAPException(const char* file, int line, const std::string& message, int rc);

protected:
    LDAPException(const char* file, int line, const std::string& message, const char* module, int rc);
};

class LDAPReferralException : public LDAPException {
public:
    LDAPReferralException(const char* file, int line, const std::string& message, int rc);
};

class LDAPNoSuchObjectException : public LDAPException {
public:
    LDAPNoSuchObjectException(const char* file, int line, const std::string& message, int rc);
};

// Failures carrying an agent result code (resultCodeText).
class BaseException : public ULKException {
public:
    BaseException(const char* file, int line, const std::string& message, int rc);
};

namespace vexo {

class VIRovException : public ULKException {
public:
    VIRovException(const char* file, int line, const std::string& message, int rc);
};

}  // namespace vexo
