// The GIC step shared by the service-ticket request and the GSS call.
#pragma once

#include "krb5/krb5ext/context_state.h"

namespace vexo::krb5ext {

// The client's TGT is removed from ccache (*removed says whether it went),
// fn is asked for a new one with data, and that is stored in ccache; trace
// lines go to traceTo's trace callback. 0 with *tgt filled (the caller
// frees its contents), else fn's code.
krb5_error_code renewThroughGic(krb5_context context, const ContextRecord& traceTo, krb5_gic_fn fn, void* data,
                                krb5_ccache ccache, krb5_principal client, krb5_creds* tgt, bool* removed);

}  // namespace vexo::krb5ext
