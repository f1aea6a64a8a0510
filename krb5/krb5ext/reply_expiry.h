// The password and account expiration times of an AS reply, which stock
// hands only to the expiry callback of its own password call: the reply's
// bytes are read through the context's KDC receive hook during one
// exchange and decrypted with the password's key afterwards.
#pragma once

#include <string>

#include "krb5/krb5ext/context_state.h"

namespace vexo::krb5ext {

// Holds the context's receive hook while it lives (the hook is cleared
// again afterwards; nothing else of the system sets one) and keeps the
// last reply the KDC sent.
class ReplyCapture {
public:
    explicit ReplyCapture(krb5_context context);
    ~ReplyCapture();
    ReplyCapture(const ReplyCapture&) = delete;
    ReplyCapture& operator=(const ReplyCapture&) = delete;

    const std::string& lastReply() const { return m_reply; }

private:
    static krb5_error_code KRB5_CALLCONV received(krb5_context context, void* data, krb5_error_code code,
                                                  const krb5_data* realm, const krb5_data* message,
                                                  const krb5_data* reply, krb5_data** replacement);
    krb5_context m_context;
    std::string m_reply;
};

// Records in record the expiry times of reply (an AS-REP) decrypted with
// the key of password for client: the options' salt, else the reply's
// ETYPE-INFO2 salt, else the principal's default salt. Clears them when
// the reply cannot be read.
void keepReplyExpiry(krb5_context context, ContextRecord& record, krb5_principal client, const char* password,
                     const krb5_get_init_creds_opt* options, const std::string& reply);

}  // namespace vexo::krb5ext
