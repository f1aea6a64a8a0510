/* A stand-in for this system's name-service module, for the tests that run
 * glibc over an edited name-service switch: one user "tvuser" (uid 70001)
 * and one group "tvgroup" (gid 70001). Netgroup requests find nothing; each
 * one leaves the group name asked for in "/run/tolvenor-netgroup-asked", so
 * a test sees that glibc read the netgroup line and asked this source. */
#include <errno.h>
#include <grp.h>
#include <nss.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>

#define TV_ID 70001

/* Copies text into the caller's buffer; NULL when it does not fit. */
static char *place(const char *text, char **buffer, size_t *left)
{
    size_t n = strlen(text) + 1;
    char *out = *buffer;
    if (n > *left)
        return NULL;
    memcpy(out, text, n);
    *buffer += n;
    *left -= n;
    return out;
}

static enum nss_status fill_user(struct passwd *pw, char *buffer, size_t size, int *errnop)
{
    pw->pw_name = place("tvuser", &buffer, &size);
    pw->pw_passwd = place("x", &buffer, &size);
    pw->pw_gecos = place("Stand-in user", &buffer, &size);
    pw->pw_dir = place("/home/tvuser", &buffer, &size);
    pw->pw_shell = place("/bin/sh", &buffer, &size);
    if (!pw->pw_name || !pw->pw_passwd || !pw->pw_gecos || !pw->pw_dir || !pw->pw_shell) {
        *errnop = ERANGE;
        return NSS_STATUS_TRYAGAIN;
    }
    pw->pw_uid = TV_ID;
    pw->pw_gid = TV_ID;
    return NSS_STATUS_SUCCESS;
}

static enum nss_status fill_group(struct group *gr, char *buffer, size_t size, int *errnop)
{
    char **members;
    size_t align = (sizeof(char *) - ((size_t)buffer % sizeof(char *))) % sizeof(char *);
    if (size < align + sizeof(char *)) {
        *errnop = ERANGE;
        return NSS_STATUS_TRYAGAIN;
    }
    members = (char **)(void *)(buffer + align);
    members[0] = NULL;
    buffer += align + sizeof(char *);
    size -= align + sizeof(char *);
    gr->gr_mem = members;
    gr->gr_name = place("tvgroup", &buffer, &size);
    gr->gr_passwd = place("x", &buffer, &size);
    if (!gr->gr_name || !gr->gr_passwd) {
        *errnop = ERANGE;
        return NSS_STATUS_TRYAGAIN;
    }
    gr->gr_gid = TV_ID;
    return NSS_STATUS_SUCCESS;
}

enum nss_status _nss_tolvenor_getpwnam_r(const char *name, struct passwd *pw, char *buffer, size_t size, int *errnop)
{
    if (strcmp(name, "tvuser") != 0)
        return NSS_STATUS_NOTFOUND;
    return fill_user(pw, buffer, size, errnop);
}

enum nss_status _nss_tolvenor_getpwuid_r(uid_t uid, struct passwd *pw, char *buffer, size_t size, int *errnop)
{
    if (uid != TV_ID)
        return NSS_STATUS_NOTFOUND;
    return fill_user(pw, buffer, size, errnop);
}

enum nss_status _nss_tolvenor_getgrnam_r(const char *name, struct group *gr, char *buffer, size_t size, int *errnop)
{
    if (strcmp(name, "tvgroup") != 0)
        return NSS_STATUS_NOTFOUND;
    return fill_group(gr, buffer, size, errnop);
}

enum nss_status _nss_tolvenor_getgrgid_r(gid_t gid, struct group *gr, char *buffer, size_t size, int *errnop)
{
    if (gid != TV_ID)
        return NSS_STATUS_NOTFOUND;
    return fill_group(gr, buffer, size, errnop);
}

/* The netgroup state is glibc's own structure; it is never touched here. */
enum nss_status _nss_tolvenor_setnetgrent(const char *group, void *result)
{
    FILE *f = fopen("/run/tolvenor-netgroup-asked", "we");
    (void)result;
    if (f != NULL) {
        fprintf(f, "%s\n", group);
        fclose(f);
    }
    return NSS_STATUS_NOTFOUND;
}

enum nss_status _nss_tolvenor_endnetgrent(void *result)
{
    (void)result;
    return NSS_STATUS_SUCCESS;
}
