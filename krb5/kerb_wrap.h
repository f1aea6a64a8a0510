// The Kerberos library context of the system. KerberosContext owns one MIT
// krb5 context; every Kerberos user creates its own or borrows the handle of
// one that lives long enough.
#pragma once

#include <string>

#include "runtime/mutex.h"

struct _krb5_context;
typedef struct _krb5_context* krb5_context;

namespace vexo {

class KerberosContext {
public:
    // What a malformed krb5.conf does to construction. Neither choice moves,
    // deletes or rewrites any file.
    enum class BadConfig {
        Raise,         // KerberosException, as for any other failure
        EmptyProfile,  // log INFO and go on with an empty in-memory profile
    };

    // Raises KerberosException (code = the library's) when no context can be
    // made; logs WARN on "base.kerberos.wrap" first.
    explicit KerberosContext(BadConfig onBadConfig = BadConfig::Raise);
    ~KerberosContext();

    KerberosContext(const KerberosContext&) = delete;
    KerberosContext& operator=(const KerberosContext&) = delete;

    // The library handle; owned by this object.
    krb5_context get() const { return m_context; }

private:
    Mutex m_mutex;
    krb5_context m_context = nullptr;
};

// message + ": " + the Kerberos library's text for the code.
std::string krb5ErrorText(long code, const std::string& message);

}  // namespace vexo
