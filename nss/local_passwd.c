/* The module's own reader of /etc/passwd, used when the auditing daemon is
 * not to be asked or cannot answer. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "nss/nsslam.h"

#define PASSWD_FIELDS 7

char *copyField(char *dst, size_t room, const char *src, size_t length)
{
    if (length >= room)
        return NULL;
    memcpy(dst, src, length);
    dst[length] = '\0';
    return dst + length + 1;
}

static int readId(const char *text, size_t length, long *value)
{
    char digits[32];
    if (length == 0 || length >= sizeof digits)
        return 0;
    memcpy(digits, text, length);
    digits[length] = '\0';
    char *end = NULL;
    errno = 0;
    *value = strtol(digits, &end, 10);
    return errno == 0 && *end == '\0' && *value >= 0;
}

int parsePasswdLine(struct passwd *entry, char *buffer, size_t size, FILE *stream)
{
    char line[NSS_LOCAL_BUFFER];
    if (!fgets(line, sizeof line, stream))
        return -1;
    size_t len = strlen(line);
    if (len == sizeof line - 1 && line[len - 1] != '\n' && !feof(stream)) {
        /* The tail of an over-long line must not be read as an entry. */
        int c;
        while ((c = getc(stream)) != EOF && c != '\n')
            ;
        return 1;
    }
    char *p = line + strspn(line, " \t");
    if (!*p || *p == '\n' || *p == '#')
        return 1;
    const char *fields[PASSWD_FIELDS];
    size_t lengths[PASSWD_FIELDS];
    int count = 0;
    const char *start = p;
    for (;; ++p) {
        if (*p == ':' || *p == '\n' || *p == '\0') {
            if (count == PASSWD_FIELDS)
                return 1;
            fields[count] = start;
            lengths[count] = (size_t)(p - start);
            ++count;
            if (*p != ':')
                break;
            start = p + 1;
        }
    }
    if (count != PASSWD_FIELDS)
        return 1;
    /* NIS compatibility markers ("+", "+name", "-name") are not entries. */
    if (fields[0][0] == '+' || fields[0][0] == '-')
        return 1;
    long uid, gid;
    if (!readId(fields[2], lengths[2], &uid) || !readId(fields[3], lengths[3], &gid))
        return 1;
    static const int stringFields[] = {0, 1, 4, 5, 6};
    char *copies[5];
    char *out = buffer;
    for (int i = 0; i < 5; ++i) {
        int f = stringFields[i];
        copies[i] = out;
        out = copyField(out, size - (size_t)(out - buffer), fields[f], lengths[f]);
        if (!out)
            return 1;
    }
    entry->pw_name = copies[0];
    entry->pw_passwd = copies[1];
    entry->pw_uid = (uid_t)uid;
    entry->pw_gid = (gid_t)gid;
    entry->pw_gecos = copies[2];
    entry->pw_dir = copies[3];
    entry->pw_shell = copies[4];
    return 0;
}

static int findLocalUser(const char *name, uid_t uid, int byName, struct passwd *entry, char *buffer, size_t size)
{
    FILE *stream = fopen("/etc/passwd", "re");
    if (!stream)
        return 1;
    int rc;
    int found = 0;
    while ((rc = parsePasswdLine(entry, buffer, size, stream)) >= 0) {
        if (rc != 0)
            continue;
        if (byName ? strcmp(entry->pw_name, name) == 0 : entry->pw_uid == uid) {
            found = 1;
            break;
        }
    }
    fclose(stream);
    return found ? 0 : 1;
}

int findLocalUserByName(const char *name, struct passwd *entry, char *buffer, size_t size)
{
    return name ? findLocalUser(name, 0, 1, entry, buffer, size) : 1;
}

int findLocalUserByUid(uid_t uid, struct passwd *entry, char *buffer, size_t size)
{
    return findLocalUser(NULL, uid, 0, entry, buffer, size);
}

int getUserProfileFromLocal(int queryType, NssRequest *request, NssUserProfile *profile)
{
    ClientContext *context = request->context;
    struct passwd entry;
    int found = 0;
    if (queryType == NSS_QUERY_BY_NAME) {
        if (!request->name) {
            CTX_DEBUG(context, "zq nss: no user specified for query!");
        } else if (findLocalUserByName(request->name, &entry, profile->local, profile->localLength) == 0) {
            CTX_DEBUG(context, "zq nss: local user %s found in /etc/passwd", request->name);
            found = 1;
        } else {
            CTX_DEBUG(context, "zq nss: local user %s not found in /etc/passwd!", request->name);
        }
    } else if (queryType == NSS_QUERY_BY_UID) {
        found = findLocalUserByUid(request->uid, &entry, profile->local, profile->localLength) == 0;
        if (found)
            CTX_DEBUG(context, "zq nss: local UID %ld found in /etc/passwd", (long)request->uid);
        else
            CTX_DEBUG(context, "zq nss: local UID %ld not found in /etc/passwd!", (long)request->uid);
    } else {
        CTX_DEBUG(context, "zq nss: Query type unknown: %d", queryType);
    }
    if (!found) {
        request->errnum = ENOENT;
        return 0;
    }
    profile->name = entry.pw_name;
    profile->passwd = entry.pw_passwd;
    profile->uid = entry.pw_uid;
    profile->gid = entry.pw_gid;
    profile->gecos = entry.pw_gecos;
    profile->dir = entry.pw_dir;
    profile->shell = entry.pw_shell;
    profile->hasReply = 0;
    profile->fromLocal = 1;
    CTX_TRACE(context,
              "zq nss: pw_name: %s pw_passwd: (hidden), pw_uid: %u, pw_gid: %u, pw_gecos: %s, pw_dir: %s, pw_shell: %s",
              profile->name, (unsigned)profile->uid, (unsigned)profile->gid, profile->gecos, profile->dir,
              profile->shell);
    return 1;
}
