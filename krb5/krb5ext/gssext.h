/* GSS-API entry points this system adds: a DC locator and a GIC callback
 * attached to a security-context handle before its first
 * vx_gss_init_sec_context, which is how our code (the GSS Kerberos context,
 * the SASL GSSAPI client) establishes contexts. */
#ifndef VEXO_GSSEXT_H
#define VEXO_GSSEXT_H

#include <gssapi/gssapi.h>

#include "krb5/krb5ext/krb5ext.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Mechanism none, Kerberos or SPNEGO: the value is kept for the handle (at
 * this address; the handle itself stays GSS_C_NO_CONTEXT); another
 * mechanism the library offers: GSS_S_COMPLETE, nothing kept; an unknown
 * one: GSS_S_BAD_MECH. A second call replaces only its own values. */
OM_uint32 gss_init_server_locator(OM_uint32* minor_status, gss_ctx_id_t* context_handle, gss_OID mech_type,
                                  krb5_dc_locator_fn locator);
OM_uint32 gss_init_gic_callback(OM_uint32* minor_status, gss_ctx_id_t* context_handle, gss_OID mech_type,
                                krb5_gic_fn fn, void* data, krb5_gic_copy_fn copy, krb5_gic_free_fn free_fn);

/* Stock gss_init_sec_context with the values kept for this handle: every
 * Kerberos context the mechanism makes during the call (SPNEGO's inner one
 * too) finds KDCs through the locator; a revoked TGT in the cache named by
 * ccache_name (null or "": the default cache) is replaced once through the
 * GIC callback and the call made again from an empty handle. */
OM_uint32 vx_gss_init_sec_context(OM_uint32* minor_status, gss_cred_id_t claimant_cred_handle,
                                  gss_ctx_id_t* context_handle, gss_name_t target_name, gss_OID mech_type,
                                  OM_uint32 req_flags, OM_uint32 time_req, gss_channel_bindings_t input_chan_bindings,
                                  gss_buffer_t input_token, gss_OID* actual_mech_type, gss_buffer_t output_token,
                                  OM_uint32* ret_flags, OM_uint32* time_rec, const char* ccache_name);

/* Puts the calling thread's GSS credential-cache name back to the one kept
 * for it by gss_krb5_restore_ccache_keep (the library's default when none
 * was kept) and forgets the kept one, handing it out through previous_name
 * when that is non-null (the caller frees it with free). GSS_S_FAILURE with
 * the minor status when the thread's name cannot be set. */
OM_uint32 gss_krb5_restore_ccache_name(OM_uint32* minor_status, char** previous_name);
/* Stock gss_krb5_ccache_name, keeping the name it replaces for the thread
 * until gss_krb5_restore_ccache_name. */
OM_uint32 gss_krb5_restore_ccache_keep(OM_uint32* minor_status, const char* name);

#ifdef __cplusplus
}
#endif

#endif
