/* Entry points that this system adds beside stock MIT Kerberos 1.20. Every
 * name here is one stock MIT does not export (the symbols test checks it):
 * a stock name defined by us would replace the library's function in the
 * whole process. Where the system changes a stock behaviour the function
 * carries our own "vx_" name and our code calls that one; inside the
 * library the stock behaviour stays. */
#ifndef VEXO_KRB5EXT_H
#define VEXO_KRB5EXT_H

#include <stdint.h>

/* Parts of the stock headers (the message-table initialisers, com_err)
 * carry no C++ linkage block of their own. */
#ifdef __cplusplus
extern "C" {
#endif
#include <et/com_err.h>
#include <krb5.h>
#include <profile.h>
#ifdef __cplusplus
}
#endif

struct addrinfo;

#ifdef __cplusplus
extern "C" {
#endif

/* Addresses a DC locator appends to: records as getaddrinfo makes them,
 * released by the caller with the process resolver's freeaddrinfo. */
struct krb5_dc_locator_list {
    struct addrinfo** entries;
    int32_t count;
    int32_t capacity;
};

/* (context, realm, list, socket type 1 stream / 2 datagram, family 2,
 * service "_kerberos" or "_kpasswd", default port 88 or 464): 0 with the
 * entries appended, KRB5_PLUGIN_NO_HANDLE for the stock lookups, or the
 * code the lookup fails with. */
typedef krb5_error_code (*krb5_dc_locator_fn)(krb5_context context, const krb5_data* realm,
                                              struct krb5_dc_locator_list* list, int socktype, int family,
                                              const char* service, int default_port);

/* Fills creds with a fresh TGT for client; the three trailing arguments are
 * always null. */
typedef krb5_error_code (*krb5_gic_fn)(krb5_context context, krb5_creds* creds, krb5_principal client,
                                       void* data, void* reserved1, void* reserved2, void* reserved3);
typedef krb5_error_code (*krb5_gic_copy_fn)(void* source, void** destination);
typedef void (*krb5_gic_free_fn)(void* data);

/* Per-context state. */
krb5_error_code krb5_set_dc_locator_callback(krb5_context context, krb5_dc_locator_fn fn);
krb5_error_code krb5_get_dc_locator_callback(krb5_context context, krb5_dc_locator_fn* fn);
krb5_error_code krb5_get_extra_data(krb5_context context, krb5_data* extra);
krb5_error_code krb5_set_gic_callback(krb5_context context, krb5_gic_fn fn, void* data, krb5_gic_copy_fn copy,
                                      krb5_gic_free_fn free_fn);
krb5_error_code krb5_set_context_flag(krb5_context context, int32_t flag);
uint32_t krb5_get_last_ntstatus(krb5_context context);
/* The password and account expiration times that the reply to the last
 * successful vx_krb5_get_init_creds_password on the context carried (its
 * last-request entries, else the key expiration), as stock's expiry
 * callback receives them: stock calls that callback only from its own
 * password call, not from the step interface that call goes through. 0,
 * or ENOENT when no reply was read (a failed request, a reply that the
 * password's key did not decrypt). */
krb5_error_code krb5_get_init_creds_last_expiry(krb5_context context, krb5_timestamp* password_expiration,
                                                krb5_timestamp* account_expiration, krb5_boolean* is_last_req);
void krb5_clear_last_ntstatus(krb5_context context);
/* The context's own profile (not a copy): writes through profile_set_* are
 * seen by that context. KRB5_RC_UNKNOWN without context or out pointer. */
krb5_error_code krb5_get_profile_handle(krb5_context context, profile_t* profile);

/* Flag for vx_krb5_init_context_profile: start with an empty configuration
 * (no file is read). */
#define VX_KRB5_INIT_CONTEXT_EMPTY_PROFILE 4

/* Stand beside stock krb5_init_context_profile, krb5_copy_context and
 * krb5_set_trace_callback for contexts that carry the state above. */
krb5_error_code vx_krb5_init_context_profile(profile_t profile, krb5_flags flags, krb5_context* context);
krb5_error_code vx_krb5_copy_context(krb5_context context, krb5_context* copy);
krb5_error_code vx_krb5_set_trace_callback(krb5_context context, krb5_trace_callback fn, void* data);

/* Profile writing: persist 0 keeps the value in this profile's memory only
 * (refused with EINVAL on a profile this layer did not make); persist 1
 * changes the files' contents, written at the next flush. */
long profile_set_string(profile_t profile, const char* section, const char* name, const char* subname,
                        const char* value, int persist);
long profile_set_boolean(profile_t profile, const char* section, const char* name, const char* subname,
                         int value, int persist);
long profile_set_integer(profile_t profile, const char* section, const char* name, const char* subname,
                         int32_t value, int persist);

/* Key allocation with the caller's memory functions; release zeroes the
 * contents first. */
typedef void* (*krb5_keyblock_alloc_fn)(size_t size);
typedef void (*krb5_keyblock_release_fn)(void* memory);
krb5_error_code krb5_init_keyblock_with_allocator(krb5_context context, krb5_enctype enctype, size_t length,
                                                  krb5_keyblock** out, krb5_keyblock_alloc_fn alloc_fn,
                                                  krb5_keyblock_release_fn release_fn);
void krb5_free_keyblock_with_deallocator(krb5_context context, krb5_keyblock* keyblock,
                                         krb5_keyblock_release_fn release_fn);
/* Room for an encryption-type list, without its terminating 0. */
int krb5_max_enctypes(void);

/* Stock krb5_get_credentials; when the KDC answers that the TGT has been
 * revoked and the context holds a GIC callback, the callback is asked once
 * for a new TGT (stored in ccache) and the request made again. */
krb5_error_code vx_krb5_get_credentials(krb5_context context, krb5_flags options, krb5_ccache ccache,
                                        krb5_creds* in_creds, krb5_creds** out_creds);

/* The text's entries (split at commas; none: [libdefaults]
 * extra_addresses), each split at blanks and commas into host names,
 * addresses and "netbios:NAME" words (type 20, NAME blank-padded to 16
 * bytes; longer names skipped), then the host's interface addresses. */
krb5_error_code krb5_addresses_from_string(krb5_context context, krb5_address*** addresses, const char* text);
/* The same without text. */
krb5_error_code vx_krb5_os_localaddr(krb5_context context, krb5_address*** addresses);

/* A service principal; for this host under the name it is joined with
 * (through "/usr/share/tolvenor/lib/libnamehook.so" when present), the
 * joined name never canonicalised through DNS; other hosts as stock, or
 * through the mapping library. */
krb5_error_code vx_krb5_sname_to_principal(krb5_context context, const char* hostname, const char* sname,
                                           krb5_int32 type, krb5_principal* principal);

/* krb5_kt_add_entry, keeping the entry's own timestamp when it is not 0
 * (stock stamps every added entry with the current time). With 0 the
 * current time is written and left in the entry, as stock does.
 * KRB5_KT_NOWRITE for a keytab type without an add operation. */
krb5_error_code krb5_kt_add_entry_keep_timestamp(krb5_context context, krb5_keytab keytab,
                                                 krb5_keytab_entry* entry);

/* Option records that can carry the salt-only mark (stock keeps its own
 * extended-options flag private); free them with
 * vx_krb5_get_init_creds_opt_free. */
krb5_error_code vx_krb5_get_init_creds_opt_alloc(krb5_context context, krb5_get_init_creds_opt** opt);
void vx_krb5_get_init_creds_opt_free(krb5_context context, krb5_get_init_creds_opt* opt);
/* EINVAL for a record not made by vx_krb5_get_init_creds_opt_alloc. */
krb5_error_code krb5_get_init_creds_opt_set_salt_only(krb5_context context, krb5_get_init_creds_opt* opt,
                                                       int salt_only);
/* Clears the salt setting (flag and pointer); *salt, when asked for, gets
 * the pointer that was set (null when none was). */
krb5_error_code krb5_get_init_creds_opt_take_salt(krb5_context context, krb5_get_init_creds_opt* opt,
                                                   krb5_data** salt);
/* The salt the KDC uses for the principal, learnt from one AS request
 * without pre-authentication: no key is derived, no reply decrypted,
 * nothing stored. The options must carry a salt buffer
 * (krb5_get_init_creds_opt_set_salt; else EINVAL); it receives a malloc'd
 * copy of the salt, empty when the KDC named none. An encryption type the
 * KDC does not support ends the request with KRB5KDC_ERR_ETYPE_NOSUPP. */
krb5_error_code krb5_get_principal_salt(krb5_context context, krb5_principal principal,
                                        krb5_get_init_creds_opt* options);

/* Stock krb5_get_init_creds_password / _keytab through the step
 * interface, with an Active Directory KDC's error replies handled:
 * KDC_ERR_POLICY keeps the NTSTATUS of its e-data (METHOD-DATA, first
 * element PA-PW-SALT of at least 4 bytes, little-endian) for
 * krb5_get_last_ntstatus and gives KRB5KDC_ERR_POLICY; KDC_ERR_ETYPE_NOSUPP
 * naming another requested type restarts once with that type first and its
 * salt, else gives KRB5KDC_ERR_ETYPE_NOSUPP; KDC_ERR_KEY_EXPIRED gives
 * KRB5KDC_ERR_KEY_EXP at once. Machine credentials and user log-in obtain
 * initial credentials through these. */
krb5_error_code vx_krb5_get_init_creds_password(krb5_context context, krb5_creds* creds, krb5_principal client,
                                                const char* password, krb5_prompter_fct prompter, void* data,
                                                krb5_deltat start_time, const char* in_tkt_service,
                                                krb5_get_init_creds_opt* options);
krb5_error_code vx_krb5_get_init_creds_keytab(krb5_context context, krb5_creds* creds, krb5_principal client,
                                              krb5_keytab keytab, krb5_deltat start_time,
                                              const char* in_tkt_service, krb5_get_init_creds_opt* options);

/* Principals compared without regard to letter case. */
krb5_boolean vx_krb5_principal_compare(krb5_context context, krb5_const_principal a, krb5_const_principal b);

#ifdef __cplusplus
}
#endif

#endif
