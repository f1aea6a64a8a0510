/*
 * SID text forms ("S-1-5-32-544") of the binary SIDs that cifs-utils
 * passes, and the directory lookup of a Unix id's SID text.
 */
#ifndef VEXO_IDMAP_SID_TEXT_H
#define VEXO_IDMAP_SID_TEXT_H

#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* cifs-utils' header has no C++ guard of its own. */
#include <cifsidmap.h>

struct karvex_handle;

/* Size of every SID text buffer; the longest text has 181 characters. */
#define SID_TEXT_SIZE 256

/* Internal result codes, turned into texts by kivGetKivCodeStr like the
 * library's own codes. */
#define KARVEX_NO_MEMORY 2
#define KARVEX_MALFORMED 4
#define KARVEX_NOT_USER_OR_GROUP 9

/* Formats `sid` into a new SID_TEXT_SIZE buffer that the caller frees.
 * 4 for a missing argument, revision 0, no or more than 15 sub-authorities
 * or an authority too large for the text form (nothing is read then); 2
 * without memory. Every text it makes sid_from_text reads back to `sid`. */
int sid_to_text(const struct cifs_sid *sid, char **text);

/* Parses a whole SID text into `sid`: revision 1-255, a 32-bit authority
 * and 1-15 32-bit sub-authorities, decimal digits only. 4 for anything
 * else, with `sid` left as it was. */
int sid_from_text(const char *text, struct cifs_sid *sid);

/* Writes the directory's SID text of the user (kind 1) or group (kind 2)
 * with Unix id `id` into `buffer` (SID_TEXT_SIZE bytes, cleared first).
 * Returns 0 or the first failing code; 4 for no handle or another kind. */
int unix_id_to_sid_text(const struct karvex_handle *handle, uint32_t id, int kind, char *buffer);

#ifdef __cplusplus
}
#endif

#endif
