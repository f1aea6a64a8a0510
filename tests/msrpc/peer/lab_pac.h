// labuser's PAC as the lab issues it: a ticket to the Kerberos fixture's
// gsssvc, decrypted with its keytab. For the PAC checks of the peer tests.
#pragma once

#include <gtest/gtest.h>

#include <krb5/krb5.h>

#include <memory>
#include <string>
#include <type_traits>

#include "krb5/pac.h"
#include "tests/support/lab.h"

namespace vexo::test {

inline void labUserPac(const Lab& lab, const Lab& kerberos, const std::string& password, vexo::PacInfo& info)
{
    // labuser's ticket to the fixture's gsssvc, its PAC read with its keytab.
    krb5_context ctx = nullptr;
    ASSERT_EQ(krb5_init_context(&ctx), 0);
    std::unique_ptr<std::remove_pointer_t<krb5_context>, void (*)(krb5_context)> ctxOwner(ctx, krb5_free_context);
    krb5_ccache cache = nullptr;
    ASSERT_EQ(krb5_cc_new_unique(ctx, "MEMORY", nullptr, &cache), 0);
    krb5_principal user = nullptr;
    ASSERT_EQ(krb5_parse_name(ctx, ("labuser@" + lab.realm()).c_str(), &user), 0);
    krb5_creds tgt{};
    ASSERT_EQ(krb5_get_init_creds_password(ctx, &tgt, user, password.c_str(), nullptr, nullptr, 0, nullptr,
                                           nullptr),
              0);
    krb5_cc_initialize(ctx, cache, user);
    krb5_cc_store_cred(ctx, cache, &tgt);
    krb5_free_cred_contents(ctx, &tgt);
    krb5_creds request{};
    request.client = user;
    ASSERT_EQ(krb5_parse_name(ctx, kerberos.gssPrincipal().c_str(), &request.server), 0);
    krb5_creds* creds = nullptr;
    ASSERT_EQ(krb5_get_credentials(ctx, 0, cache, &request, &creds), 0);
    krb5_free_principal(ctx, request.server);
    krb5_ticket* ticket = nullptr;
    ASSERT_EQ(krb5_decode_ticket(&creds->ticket, &ticket), 0);
    krb5_keytab keytab = nullptr;
    ASSERT_EQ(krb5_kt_resolve(ctx, ("FILE:" + kerberos.gssKeytab()).c_str(), &keytab), 0);
    ASSERT_EQ(krb5_server_decrypt_ticket_keytab(ctx, keytab, ticket), 0);
    for (krb5_authdata** ad = ticket->enc_part2->authorization_data; ad != nullptr && *ad != nullptr; ++ad)
        if ((*ad)->ad_type == KRB5_AUTHDATA_IF_RELEVANT)
            vexo::parsePacAuthData(**ad, info);
    krb5_kt_close(ctx, keytab);
    krb5_free_ticket(ctx, ticket);
    krb5_free_creds(ctx, creds);
    krb5_free_principal(ctx, user);
    krb5_cc_destroy(ctx, cache);
}

}  // namespace vexo::test
