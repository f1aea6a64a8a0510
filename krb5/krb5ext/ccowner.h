/* Credential-cache owner information and hand-over, for the FILE, MEMORY
 * and KCM cache types. Stock MIT 1.20 exports none of these names. */
#ifndef VEXO_KRB5EXT_CCOWNER_H
#define VEXO_KRB5EXT_CCOWNER_H

#include <sys/types.h>

#include "krb5/krb5ext/krb5ext.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Four 32-bit integers: valid (0 fresh, 1 once filled), uid, gid, mode.
 * For FILE the mode is the whole st_mode (type bits included); MEMORY
 * reports 0600; KCM what the service says. */
typedef struct krb5_cc_owner_info_st {
    krb5_int32 valid;
    krb5_int32 uid;
    krb5_int32 gid;
    krb5_int32 mode;
} krb5_cc_owner_info;

/* A zeroed record; KRB5_CC_NOMEM when memory runs out. */
krb5_error_code krb5_cc_owner_info_alloc(krb5_context context, krb5_cc_owner_info** info);
void krb5_cc_owner_info_free(krb5_context context, krb5_cc_owner_info* info);
/* Either output may be null. KRB5_CC_IO for a record that is not valid. */
krb5_error_code krb5_cc_owner_info_get_ids(const krb5_cc_owner_info* info, uid_t* uid, gid_t* gid);
krb5_error_code krb5_cc_owner_info_get_mode(const krb5_cc_owner_info* info, mode_t* mode);

/* The cache's owner (the caller frees the record), by the cache's type:
 * "FILE" (the file, opened without following a link; a path that cannot be
 * opened as a regular file is examined with lstat), "MEMORY" (the
 * process's effective ids, 0600), "KCM" (asked of the service). Other
 * types: KRB5_CC_NOSUPP. FILE errors carry the extended message
 * "<text> (filename: <path>)". */
krb5_error_code krb5_cc_get_owner_info(krb5_context context, krb5_ccache cache, krb5_cc_owner_info** info);

/* Hands the cache to uid/gid: FILE (fchown of the existing file, never
 * created), KCM (asked of the service); other types return 0 doing
 * nothing. */
krb5_error_code krb5_cc_chown(krb5_context context, krb5_ccache cache, uid_t uid, gid_t gid);

#ifdef __cplusplus
}
#endif

#endif
