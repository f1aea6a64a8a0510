#include "agent/aduserauth_internal.h"

#include <cstdarg>
#include <cstdio>

#include "runtime/feature.h"
#include "runtime/properties.h"
#include "runtime/ulkexcept.h"

namespace vexo::userauth {

const LoggerPtr& logger()
{
    static const LoggerPtr channel = getLogger("base.adagent.user");
    return channel;
}

std::string message512(const char* format, ...)
{
    char buffer[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    return buffer;
}

void raiseKerberos(krb5_context context, krb5_error_code code, const char* label, const char* file, int line)
{
    throw KerberosException(static_cast<int>(code),
                            message512("%s:%s", label, krb5ContextErrorText(context, code).c_str()), file, line);
}

void Principal::parse(const std::string& text, const char* label)
{
    const krb5_error_code code = krb5_parse_name(m_context, text.c_str(), &m_principal);
    if (code != 0) {
        m_principal = nullptr;
        raiseKerberos(m_context, code, label, __FILE__, __LINE__);
    }
}

AuthContext::AuthContext(krb5_context context, const char* label) : m_context(context)
{
    const krb5_error_code code = krb5_auth_con_init(context, &m_auth);
    if (code != 0) {
        m_auth = nullptr;
        raiseKerberos(context, code, label, __FILE__, __LINE__);
    }
}

AuthContext::~AuthContext()
{
    if (m_auth != nullptr)
        krb5_auth_con_free(m_context, m_auth);
}

void Keytab::open(const std::string& name)
{
    const krb5_error_code code = krb5_kt_resolve(m_context, name.c_str(), &m_keytab);
    if (code != 0) {
        m_keytab = nullptr;
        throw IOException(__FILE__, __LINE__, message512("Cannot open ktab %s", name.c_str()), static_cast<int>(code));
    }
}

std::string hostKeytabName() { return "WRFILE:" + Props().get("agentrix.krb5.keytab", "/etc/krb5.keytab"); }

bool validateKdcEnabled()
{
    return msPamPrivEscalationFeatureEnabled() || Props().getBool("agentrix.validate.kdc", true);
}

bool verifyCredentialsEnabled()
{
    return msPamPrivEscalationFeatureEnabled() || Props().getBool("krb5.verify.credentials", true);
}

}  // namespace vexo::userauth
