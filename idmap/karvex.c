/*
 * The cifs-utils ID-mapping plug-in: SIDs to Unix names and ids and back,
 * answered by the directory agent through libdirapi. All state lives in the
 * handle; failures leave a static text where the caller of init asked.
 */
#define _GNU_SOURCE

#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include <cifsidmap.h>

#include "dirapi.h"
#include "karvex_handle.h"
#include "sid_text.h"

#define KARVEX_EXPORT __attribute__((visibility("default")))

/* The session parameters and option that the directory agent expects of
 * this client; their meaning belongs to libdirapi. */
#define SESSION_KIND 1
#define SESSION_VERSION 21
#define SESSION_OPTION 1

#define MSG_NULL_HANDLE "input parameter 'handle' can't be null."
#define MSG_NO_MEMORY "out of memory."
#define MSG_NULL_SID "input parameter 'sid' can't be null."
#define MSG_NULL_NAME_OUT "ouput parameter 'name' can't be null."
#define MSG_NULL_NAME "input parameter 'name' can't be null."
#define MSG_NULL_SID_OUT "output parameter 'sid' can't be null."
#define MSG_NULL_CUXID "input parameter 'cuxid' can't be null."
#define MSG_BAD_NUM "input parameter 'num' can't be less than or equal to zero."
#define MSG_BAD_TYPE "Invalid CIFS_UXID_TYPE value"
#define MSG_NAME_NOT_SID "can't convert name to sid."

/* No valid Unix id has all bits set; an integer read that leaves this in
 * place handed back no value. */
#define NO_UNIX_ID ((int32_t)-1)

/* A call runs to its end once entered: cancelled inside libdirapi (which
 * reads and writes files) it would leave the objects, strings and texts it
 * holds. The caller's own state is put back on the way out, so a pending
 * cancellation acts at the caller's next cancellation point. */
static int hold_cancellation(void)
{
    int old = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
    return old;
}

static void restore_cancellation(int old)
{
    int ignored;
    pthread_setcancelstate(old, &ignored);
}

static void set_message(const struct karvex_handle *handle, const char *text)
{
    *handle->errmsg = text;
}

static void set_code_message(const struct karvex_handle *handle, int code)
{
    set_message(handle, kivGetKivCodeStr(code));
}

static void release_object(kivObject *object)
{
    if (*object)
        kivFreeObject(*object);
    *object = NULL;
}

static int is_category(const struct karvex_handle *handle, kivObject object, const char *category)
{
    return kivIsObjectCategory(handle->session, object, category) != 0;
}

/* Stores the message of the first missing argument, in the order given;
 * -1 then, 0 when both are there. */
static int refuse_missing(const struct karvex_handle *handle, const void *first, const char *first_message,
                          const void *second, const char *second_message)
{
    if (!first) {
        set_message(handle, first_message);
        return -1;
    }
    if (!second) {
        set_message(handle, second_message);
        return -1;
    }
    return 0;
}

/* The same for the array calls, which also need at least one entry. */
static int refuse_array(const struct karvex_handle *handle, const void *first, const char *first_message,
                        const void *second, const char *second_message, size_t num)
{
    if (refuse_missing(handle, first, first_message, second, second_message) != 0)
        return -1;
    if (num == 0) {
        set_message(handle, MSG_BAD_NUM);
        return -1;
    }
    return 0;
}

static int init_plugin(void **handle, const char **errmsg)
{
    if (!errmsg)
        return -1;
    if (!handle) {
        *errmsg = MSG_NULL_HANDLE;
        return -1;
    }
    struct karvex_handle *made = calloc(1, sizeof *made);
    if (!made) {
        *errmsg = MSG_NO_MEMORY;
        return -1;
    }
    made->errmsg = errmsg;
    *errmsg = NULL;

    int32_t one = 1;
    int code = kivSessionOpen(SESSION_KIND, SESSION_VERSION, &made->session);
    if (code == 0) {
        code = kivSetOption(made->session, SESSION_OPTION, &one, sizeof one);
        if (code != 0)
            kivSessionClose(made->session);
    }
    if (code != 0) {
        *errmsg = kivGetKivCodeStr(code);
        free(made);
        return -1;
    }
    *handle = made;
    return 0;
}

static void exit_plugin(void *handle)
{
    struct karvex_handle *plugin = handle;
    if (!plugin)
        return;
    if (plugin->session)
        kivSessionClose(plugin->session);
    free(plugin);
}

/* The _UnixName of a Person or Group object with that SID text, as a new
 * string, or NULL. */
static char *unix_name_of(const struct karvex_handle *handle, const char *sid_text)
{
    char *name = NULL;
    kivObject object = NULL;
    if (kivLookupObjectBySid(handle->session, sid_text, &object) == 0 &&
        (is_category(handle, object, "Person") || is_category(handle, object, "Group"))) {
        char *value = NULL;
        if (kivGetAttributeStr(handle->session, object, "_UnixName", &value) == 0 && value)
            name = strdup(value);
        if (value)
            kivFreeString(value);
    }
    release_object(&object);
    return name;
}

static int sid_to_str(void *handle, const struct cifs_sid *sid, char **name)
{
    const struct karvex_handle *plugin = handle;
    if (!plugin || refuse_missing(plugin, sid, MSG_NULL_SID, name, MSG_NULL_NAME_OUT) != 0)
        return -1;
    char *text = NULL;
    int code = sid_to_text(sid, &text);
    if (code != 0) {
        set_code_message(plugin, code);
        return -1;
    }
    /* A SID the directory cannot name is shown as itself. */
    char *unix_name = unix_name_of(plugin, text);
    if (unix_name) {
        free(text);
        *name = unix_name;
    } else {
        *name = text;
    }
    return 0;
}

/* Looks `name` up as a Person, then as a Group. */
static int lookup_by_name(const struct karvex_handle *handle, const char *name, kivObject *object)
{
    int code = kivLookupObjectByName(handle->session, "Person", name, object);
    if (code == 0)
        return 0;
    release_object(object);
    code = kivLookupObjectByName(handle->session, "Group", name, object);
    if (code != 0)
        release_object(object);
    return code;
}

static int str_to_sid(void *handle, const char *name, struct cifs_sid *sid)
{
    const struct karvex_handle *plugin = handle;
    if (!plugin || refuse_missing(plugin, name, MSG_NULL_NAME, sid, MSG_NULL_SID_OUT) != 0)
        return -1;
    kivObject object = NULL;
    int code = lookup_by_name(plugin, name, &object);
    if (code == 0) {
        char *value = NULL;
        code = kivGetAttributeStr(plugin->session, object, "_SID", &value);
        release_object(&object);
        if (code == 0) {
            /* A text too long for the buffer is no SID text; cut short it
             * could read as another, valid one. */
            int parsed = value && strlen(value) < SID_TEXT_SIZE ? sid_from_text(value, sid) : KARVEX_MALFORMED;
            if (value)
                kivFreeString(value);
            if (parsed == 0)
                return 0;
            set_message(plugin, MSG_NAME_NOT_SID);
            return -1;
        }
    }
    /* Not a directory name: perhaps a SID written out. */
    if (sid_from_text(name, sid) == 0)
        return 0;
    set_code_message(plugin, code);
    return -1;
}

/* The Unix id of the Person or Group object with that SID text. */
static int unix_id_of(const struct karvex_handle *handle, const char *sid_text, struct cifs_uxid *uxid)
{
    kivObject object = NULL;
    int32_t value = NO_UNIX_ID;
    unsigned char type = CIFS_UXID_TYPE_UNKNOWN;
    int code = kivLookupObjectBySid(handle->session, sid_text, &object);
    if (code == 0) {
        if (is_category(handle, object, "Person")) {
            code = kivGetAttributeInt(handle->session, object, "_Uid", &value);
            type = CIFS_UXID_TYPE_UID;
        } else if (is_category(handle, object, "Group")) {
            code = kivGetAttributeInt(handle->session, object, "_Gid", &value);
            type = CIFS_UXID_TYPE_GID;
        } else {
            code = KARVEX_NOT_USER_OR_GROUP;
        }
    }
    release_object(&object);
    if (code == 0 && value == NO_UNIX_ID)
        code = KARVEX_MALFORMED;
    if (code == 0) {
        uxid->id.uid = (uid_t)value;
        uxid->type = type;
    }
    return code;
}

static int sids_to_ids(void *handle, const struct cifs_sid *sid, const size_t num, struct cifs_uxid *cuxid)
{
    const struct karvex_handle *plugin = handle;
    if (!plugin || refuse_array(plugin, sid, MSG_NULL_SID, cuxid, MSG_NULL_CUXID, num) != 0)
        return -1;
    size_t mapped = 0;
    for (size_t i = 0; i < num; ++i) {
        cuxid[i].type = CIFS_UXID_TYPE_UNKNOWN;
        char *text = NULL;
        int code = sid_to_text(&sid[i], &text);
        if (code == 0)
            code = unix_id_of(plugin, text, &cuxid[i]);
        free(text);
        if (code == 0)
            mapped++;
        else
            set_code_message(plugin, code);
    }
    return mapped ? 0 : -1;
}

/* The SID text of Unix id `uxid` by its type into `buffer`; 0 or a code.
 * *bad_type is set for a type that names no kind of id. */
static int sid_text_of(const struct karvex_handle *handle, const struct cifs_uxid *uxid, char *buffer,
                       int *bad_type)
{
    uint32_t id = (uint32_t)uxid->id.uid;
    *bad_type = 0;
    switch (uxid->type) {
    case CIFS_UXID_TYPE_UID:
        return unix_id_to_sid_text(handle, id, KIV_UNIX_ID_USER, buffer);
    case CIFS_UXID_TYPE_GID:
        return unix_id_to_sid_text(handle, id, KIV_UNIX_ID_GROUP, buffer);
    case CIFS_UXID_TYPE_BOTH: {
        int code = unix_id_to_sid_text(handle, id, KIV_UNIX_ID_USER, buffer);
        return code == 0 ? 0 : unix_id_to_sid_text(handle, id, KIV_UNIX_ID_GROUP, buffer);
    }
    default:
        *bad_type = 1;
        return KARVEX_MALFORMED;
    }
}

static int ids_to_sids(void *handle, const struct cifs_uxid *cuxid, const size_t num, struct cifs_sid *sid)
{
    const struct karvex_handle *plugin = handle;
    if (!plugin || refuse_array(plugin, cuxid, MSG_NULL_CUXID, sid, MSG_NULL_SID, num) != 0)
        return -1;
    size_t produced = 0;
    for (size_t i = 0; i < num; ++i) {
        char buffer[SID_TEXT_SIZE];
        int bad_type;
        int code = sid_text_of(plugin, &cuxid[i], buffer, &bad_type);
        if (code != 0) {
            set_message(plugin, bad_type ? MSG_BAD_TYPE : kivGetKivCodeStr(code));
            sid[i].revision = 0;
        } else if (sid_from_text(buffer, &sid[i]) != 0) {
            sid[i].revision = 0;
        } else {
            produced++;
        }
    }
    return produced ? 0 : -1;
}

/* The six entry points of the plug-in interface. */

KARVEX_EXPORT int cifs_idmap_init_plugin(void **handle, const char **errmsg)
{
    int old = hold_cancellation();
    int rc = init_plugin(handle, errmsg);
    restore_cancellation(old);
    return rc;
}

KARVEX_EXPORT void cifs_idmap_exit_plugin(void *handle)
{
    int old = hold_cancellation();
    exit_plugin(handle);
    restore_cancellation(old);
}

KARVEX_EXPORT int cifs_idmap_sid_to_str(void *handle, const struct cifs_sid *sid, char **name)
{
    int old = hold_cancellation();
    int rc = sid_to_str(handle, sid, name);
    restore_cancellation(old);
    return rc;
}

KARVEX_EXPORT int cifs_idmap_str_to_sid(void *handle, const char *name, struct cifs_sid *sid)
{
    int old = hold_cancellation();
    int rc = str_to_sid(handle, name, sid);
    restore_cancellation(old);
    return rc;
}

KARVEX_EXPORT int cifs_idmap_sids_to_ids(void *handle, const struct cifs_sid *sid, const size_t num,
                                         struct cifs_uxid *cuxid)
{
    int old = hold_cancellation();
    int rc = sids_to_ids(handle, sid, num, cuxid);
    restore_cancellation(old);
    return rc;
}

KARVEX_EXPORT int cifs_idmap_ids_to_sids(void *handle, const struct cifs_uxid *cuxid, const size_t num,
                                         struct cifs_sid *sid)
{
    int old = hold_cancellation();
    int rc = ids_to_sids(handle, cuxid, num, sid);
    restore_cancellation(old);
    return rc;
}
