/* A 32-bit consumer of the passwd module, for the tests.
 *
 *   nss_client32 [--srandom SEED] [--direct] [--exec-fds] getpwnam NAME [BUFLEN]
 *   nss_client32 [--srandom SEED] [--direct] [--exec-fds] getpwuid UID [BUFLEN]
 *
 * Through glibc (getpwnam_r/getpwuid_r) it prints "rc=R errno=E" and the
 * seven fields; with --direct it opens libnss_skaldrin.so.2 itself and
 * prints "status=S errno=NAME". Then "sigpipe=default|ignore|handler",
 * with --srandom ten random() values, with --exec-fds the descriptors that
 * an exec'd shell inherited ("inherited:", `ls -l` lines, "end-of-fds"). */
#include <dlfcn.h>
#include <errno.h>
#include <nss.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "nss_status_names.h"

typedef enum nss_status (*ByName)(const char *, struct passwd *, char *, size_t, int *);
typedef enum nss_status (*ByUid)(uid_t, struct passwd *, char *, size_t, int *);

static const char *errnoName(int e)
{
    switch (e) {
    case 0:
        return "0";
    case ENOENT:
        return "ENOENT";
    case ERANGE:
        return "ERANGE";
    case EIO:
        return "EIO";
    case ENOBUFS:
        return "ENOBUFS";
    case ETIME:
        return "ETIME";
    case EBADF:
        return "EBADF";
    default:
        return "OTHER";
    }
}

static void printEntry(const struct passwd *pw)
{
    printf("pw_name=%s\npw_passwd=%s\npw_uid=%u\npw_gid=%u\npw_gecos=%s\npw_dir=%s\npw_shell=%s\n", pw->pw_name,
           pw->pw_passwd, (unsigned)pw->pw_uid, (unsigned)pw->pw_gid, pw->pw_gecos, pw->pw_dir, pw->pw_shell);
}

static int direct(int byName, const char *key, size_t buflen)
{
    void *module = dlopen("libnss_skaldrin.so.2", RTLD_NOW);
    if (!module) {
        printf("dlopen failed: %s\n", dlerror());
        return 2;
    }
    struct passwd pw;
    char *buffer = malloc(buflen ? buflen : 1);
    int err = -1;
    enum nss_status status;
    if (byName) {
        ByName fn = (ByName)dlsym(module, "_nss_skaldrin_getpwnam_r");
        status = fn(key, &pw, buffer, buflen, &err);
    } else {
        ByUid fn = (ByUid)dlsym(module, "_nss_skaldrin_getpwuid_r");
        status = fn((uid_t)strtoul(key, NULL, 10), &pw, buffer, buflen, &err);
    }
    printf("status=%s errno=%s\n", nssStatusWord(status), errnoName(err));
    if (status == NSS_STATUS_SUCCESS)
        printEntry(&pw);
    free(buffer);
    /* Kept loaded: the module's descriptors would close with it. */
    return 0;
}

static int throughGlibc(int byName, const char *key, size_t buflen)
{
    struct passwd pw, *found = NULL;
    char *buffer = malloc(buflen ? buflen : 1);
    int rc = byName ? getpwnam_r(key, &pw, buffer, buflen, &found)
                    : getpwuid_r((uid_t)strtoul(key, NULL, 10), &pw, buffer, buflen, &found);
    printf("rc=%d errno=%s found=%d\n", rc, errnoName(rc), found != NULL);
    if (found)
        printEntry(found);
    free(buffer);
    return 0;
}

int main(int argc, char **argv)
{
    int useDirect = 0, execFds = 0, seeded = 0;
    unsigned seed = 0;
    int i = 1;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
        if (strcmp(argv[i], "--direct") == 0)
            useDirect = 1;
        else if (strcmp(argv[i], "--exec-fds") == 0)
            execFds = 1;
        else if (strcmp(argv[i], "--srandom") == 0 && i + 1 < argc) {
            seed = (unsigned)strtoul(argv[++i], NULL, 10);
            seeded = 1;
        }
    }
    if (seeded)
        srandom(seed);
    while (i + 1 < argc) {
        int byName = strcmp(argv[i], "getpwnam") == 0;
        if (!byName && strcmp(argv[i], "getpwuid") != 0)
            break;
        const char *key = argv[i + 1];
        size_t buflen = 4096;
        i += 2;
        if (i < argc && argv[i][0] >= '0' && argv[i][0] <= '9')
            buflen = strtoul(argv[i++], NULL, 10);
        if (useDirect)
            direct(byName, key, buflen);
        else
            throughGlibc(byName, key, buflen);
    }
    struct sigaction current;
    sigaction(SIGPIPE, NULL, &current);
    printf("sigpipe=%s\n", current.sa_handler == SIG_DFL ? "default"
                           : current.sa_handler == SIG_IGN ? "ignore"
                                                           : "handler");
    if (seeded) {
        printf("random:");
        for (int k = 0; k < 10; ++k)
            printf(" %ld", random());
        printf("\n");
    }
    fflush(stdout);
    if (execFds) {
        /* A shell lists what it inherited: the child need not be 32-bit. */
        printf("inherited:\n");
        fflush(stdout);
        execl("/bin/sh", "sh", "-c", "ls -l /proc/$$/fd | tail -n +2; echo end-of-fds", (char *)NULL);
        return 3;
    }
    return 0;
}
