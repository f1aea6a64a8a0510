// A service-ticket request that replaces a revoked TGT once through the
// context's GIC callback. Stock libkrb5 has no hook inside its TGS
// exchange, so the step wraps the whole request.
#include <cstring>
#include <string>

#include "krb5/krb5ext/context_state.h"
#include "krb5/krb5ext/gic_step.h"
#include "krb5/krb5ext/krb5ext.h"
#include "krb5/krb5ext/layer_trace.h"

namespace {

// Removes the client's TGT from the cache; true when it is gone.
bool removeTgt(krb5_context context, krb5_ccache ccache, krb5_const_principal client)
{
    krb5_creds match;
    std::memset(&match, 0, sizeof(match));
    match.client = const_cast<krb5_principal>(client);
    krb5_principal server = nullptr;
    const krb5_data* realm = krb5_princ_realm(context, client);
    if (krb5_build_principal_ext(context, &server, realm->length, realm->data, KRB5_TGS_NAME_SIZE, KRB5_TGS_NAME,
                                 realm->length, realm->data, 0) != 0) {
        return false;
    }
    match.server = server;
    krb5_creds tgt;
    std::memset(&tgt, 0, sizeof(tgt));
    bool removed = false;
    if (krb5_cc_retrieve_cred(context, ccache, 0, &match, &tgt) == 0) {
        removed = krb5_cc_remove_cred(context, ccache, KRB5_TC_MATCH_FLAGS, &tgt) == 0;
        krb5_free_cred_contents(context, &tgt);
    }
    krb5_free_principal(context, server);
    return removed;
}

// The restart on a cache that holds only the new TGT; what it obtains goes
// into the request's cache.
krb5_error_code restartPrivately(krb5_context context, krb5_flags options, krb5_ccache ccache, krb5_creds* in,
                                 krb5_creds* tgt, krb5_creds** out)
{
    krb5_ccache memory = nullptr;
    krb5_error_code code = krb5_cc_new_unique(context, "MEMORY", nullptr, &memory);
    if (code != 0) {
        return code;
    }
    code = krb5_cc_initialize(context, memory, in->client);
    if (code == 0) {
        code = krb5_cc_store_cred(context, memory, tgt);
    }
    if (code == 0) {
        code = krb5_get_credentials(context, options, memory, in, out);
    }
    if (code == 0) {
        (void)krb5_cc_store_cred(context, ccache, *out);
    }
    krb5_cc_destroy(context, memory);
    return code;
}

}  // namespace

namespace vexo::krb5ext {

krb5_error_code renewThroughGic(krb5_context context, const ContextRecord& traceTo, krb5_gic_fn fn, void* data,
                                krb5_ccache ccache, krb5_principal client, krb5_creds* tgt, bool* removed)
{
    layerTrace(context, traceTo, "Requesting TGT using GIC callback for princ %s.",
               principalText(context, client).c_str());
    *removed = removeTgt(context, ccache, client);
    std::memset(tgt, 0, sizeof(*tgt));
    krb5_error_code code = fn(context, tgt, client, data, nullptr, nullptr, nullptr);
    if (code != 0) {
        layerTrace(context, traceTo, "Failed in request TGT using GIC callback %s",
                   libraryErrorText(context, code).c_str());
        krb5_free_cred_contents(context, tgt);
        std::memset(tgt, 0, sizeof(*tgt));
        return code;
    }
    const krb5_error_code stored = krb5_cc_store_cred(context, ccache, tgt);
    layerTrace(context, traceTo, "Success request TGT using GIC callback (stored rc = %s), restart the get_creds.",
               libraryErrorText(context, stored).c_str());
    *removed = *removed && stored == 0;
    return 0;
}

}  // namespace vexo::krb5ext

extern "C" krb5_error_code vx_krb5_get_credentials(krb5_context context, krb5_flags options, krb5_ccache ccache,
                                                   krb5_creds* in_creds, krb5_creds** out_creds)
{
    using namespace vexo::krb5ext;

    krb5_error_code code = krb5_get_credentials(context, options, ccache, in_creds, out_creds);
    if (code != KRB5KDC_ERR_TGT_REVOKED) {
        return code;
    }
    ContextRecord* record = find(context);
    if (record == nullptr || record->gicFn == nullptr || in_creds == nullptr) {
        return code;
    }
    krb5_creds tgt;
    bool removed = false;
    code = renewThroughGic(context, *record, record->gicFn, record->gicData, ccache, in_creds->client, &tgt, &removed);
    if (code != 0) {
        return code;
    }
    // Once only: a second revocation is the request's answer. When the old
    // TGT could not be removed, the restart must not find it.
    if (removed) {
        code = krb5_get_credentials(context, options, ccache, in_creds, out_creds);
    } else {
        code = restartPrivately(context, options, ccache, in_creds, &tgt, out_creds);
    }
    krb5_free_cred_contents(context, &tgt);
    return code;
}
