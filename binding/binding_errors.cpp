// The standard text of a failed LDAP call, and the test that tells an
// unreachable directory server from a wrong request.
#include "binding/binding.h"

#include "runtime/ulkexcept.h"
#include "runtime/error_util.h"

#include <ldap.h>

#include <cstdarg>
#include <cstdio>

namespace {

// A string option of the handle ("" when absent), released after the copy.
std::string handleText(LDAP* ld, int option)
{
    char* text = nullptr;
    if (ld == nullptr || ldap_get_option(ld, option, &text) != LDAP_OPT_SUCCESS || text == nullptr)
        return {};
    std::string copy(text);
    ldap_memfree(text);
    return copy;
}

}  // namespace

std::string ldapErrorMessage(LDAP* ld, int code, const std::string& context)
{
    std::string message = context.size() > 511 ? context.substr(0, 511) : context;
    message += " : ";
    message += ldap_err2string(code);
    const std::string diagnostic = handleText(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE);
    if (!diagnostic.empty())
        message += " : " + diagnostic;
    const std::string matched = handleText(ld, LDAP_OPT_MATCHED_DN);
    if (!matched.empty())
        message += " matched " + matched;
    return message;
}

std::string ldapErrorMessagef(LDAP* ld, int code, const char* format, ...)
{
    char context[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(context, sizeof(context), format, args);
    va_end(args);
    if (n < 0)
        context[0] = '\0';
    return ldapErrorMessage(ld, code, context);
}

bool isServerUnavailable(const std::exception* error)
{
    if (error == nullptr)
        return false;
    if (dynamic_cast<const vexo::DNSUnavailableException*>(error) != nullptr)
        return true;
    if (const auto* ldapError = dynamic_cast<const LDAPException*>(error)) {
        switch (ldapError->rc()) {
        case LDAP_SERVER_DOWN:
        case LDAP_TIMEOUT:
        case LDAP_CONNECT_ERROR:
        case LDAP_BUSY:
        case LDAP_UNAVAILABLE:
            return true;
        default:
            return false;
        }
    }
    return false;
}
