#include "krb5/kerb_wrap.h"

// Debian's com_err header has no C++ linkage block of its own; including it
// first under one keeps error_message() a C symbol for krb5.h too.
extern "C" {
#include <et/com_err.h>
}
#include <krb5.h>
#include <profile.h>

#include "runtime/ulkexcept.h"
#include "runtime/log.h"

namespace vexo {

namespace {

const char LOG_CHANNEL[] = "base.kerberos.wrap";

// A context over a profile without files: stock MIT reads no krb5.conf.
krb5_error_code initWithEmptyProfile(krb5_context* context) {
    const_profile_filespec_t noFiles[] = {nullptr};
    profile_t profile = nullptr;
    long code = profile_init(noFiles, &profile);
    if (code != 0) {
        return static_cast<krb5_error_code>(code);
    }
    krb5_error_code result = krb5_init_context_profile(profile, 0, context);
    profile_release(profile);
    return result;
}

}  // namespace

std::string krb5ErrorText(long code, const std::string& message) {
    return message + ": " + error_message(code);
}

KerberosContext::KerberosContext(BadConfig onBadConfig) {
    krb5_error_code code = krb5_init_context(&m_context);
    if (code == KRB5_CONFIG_BADFORMAT && onBadConfig == BadConfig::EmptyProfile) {
        VEXO_LOG(getLogger(LOG_CHANNEL), Logger::INFO,
                 "Kerberos config file format error, reinit kerberos context using empty profile.");
        m_context = nullptr;
        code = initWithEmptyProfile(&m_context);
    }
    if (code != 0) {
        m_context = nullptr;
        std::string text = krb5ErrorText(code, "init context");
        VEXO_LOG(getLogger(LOG_CHANNEL), Logger::WARN, "Failed to initialize kerberos context (rc=%d), reason=%s",
                 static_cast<int>(code), text.c_str());
        throw KerberosException(static_cast<int>(code), text, __FILE__, __LINE__);
    }
}

KerberosContext::~KerberosContext() {
    if (m_context != nullptr) {
        krb5_free_context(m_context);
    }
}

}  // namespace vexo
