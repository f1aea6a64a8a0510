// Functions that Debian's libkrb5 exports but that no installed header
// declares: the S4U2Self and S4U2Proxy requests, the decryption of a
// ticket's encrypted part with a key the caller holds and the setting of a
// context's clock offset or its removal. The prototypes are
// those of MIT Kerberos 1.20. Declared here only, never defined: the
// library's own definitions are the ones linked.
#pragma once

#include "krb5/kerb_wrap.h"

extern "C" {

// A ticket in the name of in_creds->client to in_creds->server (S4U2Self)
// with the TGT of ccache; options as for krb5_get_credentials; cert may be
// null.
krb5_error_code KRB5_CALLCONV krb5_get_credentials_for_user(krb5_context context, krb5_flags options,
                                                            krb5_ccache ccache, krb5_creds* in_creds,
                                                            krb5_data* cert, krb5_creds** out_creds);

// A ticket to in_creds->server on the strength of evidence_tkt, a ticket
// some client gave to in_creds->client (S4U2Proxy).
krb5_error_code KRB5_CALLCONV krb5_get_credentials_for_proxy(krb5_context context, krb5_flags options,
                                                             krb5_ccache ccache, krb5_creds* in_creds,
                                                             krb5_ticket* evidence_tkt, krb5_creds** out_creds);

// Decrypts ticket->enc_part with srv_key into ticket->enc_part2.
krb5_error_code krb5_decrypt_tkt_part(krb5_context context, const krb5_keyblock* srv_key, krb5_ticket* ticket);

// Sets the context's clock offset (what krb5_get_time_offsets reads) and
// marks it as standing.
krb5_error_code krb5_set_time_offsets(krb5_context context, krb5_timestamp seconds, krb5_int32 microseconds);

// Takes the mark away: the context keeps the host's clock, and a credential
// cache's recorded offset is taken again.
krb5_error_code krb5_use_natural_time(krb5_context context);

}
