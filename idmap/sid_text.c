#define _GNU_SOURCE

#include "sid_text.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "karvex_handle.h"

/* The identifier authority travels as six bytes, most significant first;
 * the text form carries 32 bits of it, so bytes 0 and 1 must be zero. */
static uint32_t authority_of(const struct cifs_sid *sid)
{
    return (uint32_t)sid->authority[2] << 24 | (uint32_t)sid->authority[3] << 16 |
           (uint32_t)sid->authority[4] << 8 | (uint32_t)sid->authority[5];
}

static void set_authority(struct cifs_sid *sid, uint32_t authority)
{
    sid->authority[0] = 0;
    sid->authority[1] = 0;
    sid->authority[2] = (uint8_t)(authority >> 24);
    sid->authority[3] = (uint8_t)(authority >> 16);
    sid->authority[4] = (uint8_t)(authority >> 8);
    sid->authority[5] = (uint8_t)authority;
}

int sid_to_text(const struct cifs_sid *sid, char **text)
{
    if (!sid || !text)
        return KARVEX_MALFORMED;
    /* A count above the struct's capacity would read past it, and a wide
     * authority would print as another principal's SID. Revision 0 (an
     * unmapped entry) and a SID without sub-authority have no text that
     * sid_from_text reads back. */
    if (sid->num_subauth > SID_MAX_SUB_AUTHORITIES || sid->num_subauth == 0 || sid->revision == 0 ||
        sid->authority[0] != 0 || sid->authority[1] != 0)
        return KARVEX_MALFORMED;
    char *buffer = calloc(1, SID_TEXT_SIZE);
    if (!buffer)
        return KARVEX_NO_MEMORY;
    size_t used = (size_t)snprintf(buffer, SID_TEXT_SIZE, "S-%u-%lu", (unsigned)sid->revision,
                                   (unsigned long)authority_of(sid));
    for (unsigned i = 0; i < sid->num_subauth && used < SID_TEXT_SIZE; ++i) {
        uint32_t sub;
        memcpy(&sub, &sid->sub_auth[i], sizeof sub);
        used += (size_t)snprintf(buffer + used, SID_TEXT_SIZE - used, "-%lu", (unsigned long)sub);
    }
    *text = buffer;
    return 0;
}

/* Reads one or more decimal digits not above `max`; *cursor moves past
 * them. Signs, blanks and prefixes are not digits, so they fail here. */
static int read_number(const char **cursor, uint32_t max, uint32_t *out)
{
    const char *p = *cursor;
    uint64_t value = 0;
    if (*p < '0' || *p > '9')
        return -1;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (uint64_t)(*p - '0');
        if (value > max)
            return -1;
    }
    *cursor = p;
    *out = (uint32_t)value;
    return 0;
}

int sid_from_text(const char *text, struct cifs_sid *sid)
{
    if (!text || !sid)
        return KARVEX_MALFORMED;
    const char *p = text;
    if ((*p != 'S' && *p != 's') || p[1] != '-')
        return KARVEX_MALFORMED;
    p += 2;

    struct cifs_sid parsed;
    memset(&parsed, 0, sizeof parsed);
    uint32_t revision;
    uint32_t authority;
    /* Revision 0 marks an unmapped entry, so no text may produce it. */
    if (read_number(&p, 255, &revision) != 0 || revision == 0 || *p++ != '-')
        return KARVEX_MALFORMED;
    if (read_number(&p, UINT32_MAX, &authority) != 0)
        return KARVEX_MALFORMED;
    parsed.revision = (uint8_t)revision;
    set_authority(&parsed, authority);

    while (*p == '-') {
        ++p;
        uint32_t sub;
        if (parsed.num_subauth == SID_MAX_SUB_AUTHORITIES || read_number(&p, UINT32_MAX, &sub) != 0)
            return KARVEX_MALFORMED;
        memcpy(&parsed.sub_auth[parsed.num_subauth++], &sub, sizeof sub);
    }
    if (*p != '\0' || parsed.num_subauth == 0)
        return KARVEX_MALFORMED;
    *sid = parsed;
    return 0;
}

int unix_id_to_sid_text(const struct karvex_handle *handle, uint32_t id, int kind, char *buffer)
{
    if (buffer)
        memset(buffer, 0, SID_TEXT_SIZE);
    if (!handle || !buffer || (kind != KIV_UNIX_ID_USER && kind != KIV_UNIX_ID_GROUP))
        return KARVEX_MALFORMED;
    kivObject object = NULL;
    int code = kivLookupObjectByUnixId(handle->session, kind, id, &object);
    if (code == 0) {
        char *value = NULL;
        code = kivGetAttributeStr(handle->session, object, "_SID", &value);
        /* A longer text is no SID text; cut short it could read as
         * another, valid one. Left empty, the caller cannot parse it. */
        if (code == 0 && value && strlen(value) < SID_TEXT_SIZE)
            memcpy(buffer, value, strlen(value));
        if (value)
            kivFreeString(value);
    }
    if (object)
        kivFreeObject(object);
    return code;
}
