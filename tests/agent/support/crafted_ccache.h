// A FILE credential cache holding one crafted TGT (a random session key, no
// real ticket), enough for code that only asks whether a valid TGT is
// there.
#pragma once

#include <krb5/krb5.h>

#include <ctime>
#include <stdexcept>
#include <string>

namespace vexo::test {

// Writes "FILE:<path>" for client (e.g. "client$@VEXO.TEST") with a
// krbtgt of the client's realm ending lifetime seconds from now (negative:
// already ended). Returns the cache name.
inline std::string writeCraftedCCache(const std::string& path, const std::string& client, long lifetime)
{
    krb5_context context = nullptr;
    if (krb5_init_context(&context) != 0)
        throw std::runtime_error("krb5_init_context");
    const std::string name = "FILE:" + path;
    krb5_ccache cache = nullptr;
    krb5_principal principal = nullptr;
    krb5_principal server = nullptr;
    krb5_error_code code = krb5_cc_resolve(context, name.c_str(), &cache);
    if (code == 0)
        code = krb5_parse_name(context, client.c_str(), &principal);
    if (code == 0)
        code = krb5_cc_initialize(context, cache, principal);
    if (code == 0) {
        const krb5_data* realm = krb5_princ_realm(context, principal);
        code = krb5_build_principal(context, &server, realm->length, realm->data, "krbtgt",
                                    std::string(realm->data, realm->length).c_str(), nullptr);
    }
    krb5_octet keyBytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    char ticketBytes[] = "crafted-ticket";
    if (code == 0) {
        krb5_creds creds{};
        creds.client = principal;
        creds.server = server;
        creds.keyblock.enctype = ENCTYPE_AES128_CTS_HMAC_SHA1_96;
        creds.keyblock.length = sizeof keyBytes;
        creds.keyblock.contents = keyBytes;
        const krb5_timestamp now = static_cast<krb5_timestamp>(std::time(nullptr));
        creds.times.authtime = now - 10;
        creds.times.starttime = now - 10;
        creds.times.endtime = static_cast<krb5_timestamp>(now + lifetime);
        creds.ticket.length = sizeof ticketBytes - 1;
        creds.ticket.data = ticketBytes;
        code = krb5_cc_store_cred(context, cache, &creds);
    }
    if (server != nullptr)
        krb5_free_principal(context, server);
    if (principal != nullptr)
        krb5_free_principal(context, principal);
    if (cache != nullptr)
        krb5_cc_close(context, cache);
    krb5_free_context(context);
    if (code != 0)
        throw std::runtime_error("crafted credential cache: " + std::to_string(code));
    return name;
}

}  // namespace vexo::test
