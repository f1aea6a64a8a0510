/* A host of the passwd module for the tests, built 32-bit (nss_host32, over
 * the deliverable) and 64-bit (nss_host64). While it looks users up it does
 * what programs that load the module do: it exits with lookups running in
 * other threads, takes interval-timer signals, cancels a thread inside a
 * lookup, and looks up from many threads at once. It opens
 * libnss_skaldrin.so.2 itself.
 *
 *   nss_host exit THREADS MS NAME
 *       "first status=S errno=E" of one lookup, then THREADS threads look
 *       NAME up in a loop and the main thread calls exit(0) after MS ms; a
 *       lookup that answers otherwise, however late in the exit, writes
 *       "changed status=S errno=E".
 *   nss_host timer MS NAME
 *       one lookup under an interval timer of MS ms (a SA_RESTART handler):
 *       "status=S errno=E elapsed_ms=T ticks=K".
 *   nss_host cancel MS NAME
 *       a thread looks NAME up and is cancelled after MS ms:
 *       "cancelled=C descriptors_before=A descriptors_after=B".
 *   nss_host threads THREADS COUNT NAME
 *       THREADS threads look NAME up COUNT times each:
 *       "lookups=N found=F".
 */
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <nss.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "nss_status_names.h"

typedef enum nss_status (*ByName)(const char *, struct passwd *, char *, size_t, int *);

static ByName gByName;
static const char *gName;

static enum nss_status lookUp(int *err)
{
    struct passwd pw;
    char buffer[4096];
    *err = -1;
    return gByName(gName, &pw, buffer, sizeof buffer, err);
}

static void sleepMs(long ms)
{
    struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

static long nowMs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static int descriptors(void)
{
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    while (readdir(dir))
        count++;
    closedir(dir);
    return count;
}

static enum nss_status gFirstStatus;
static int gFirstErrno;

/* Written without stdio, whose buffers exit() is flushing meanwhile. */
static void *lookUpForEver(void *unused)
{
    (void)unused;
    for (;;) {
        int err;
        enum nss_status status = lookUp(&err);
        if (status != gFirstStatus || err != gFirstErrno) {
            char line[64];
            int n = snprintf(line, sizeof line, "changed status=%s errno=%d\n", nssStatusWord(status), err);
            (void)!write(1, line, (size_t)n);
        }
    }
    return NULL;
}

static volatile sig_atomic_t gTicks;

static void onTick(int unused)
{
    (void)unused;
    gTicks = gTicks + 1;
}

static int timed(long ms)
{
    struct sigaction tick;
    memset(&tick, 0, sizeof tick);
    tick.sa_handler = onTick;
    tick.sa_flags = SA_RESTART;
    sigemptyset(&tick.sa_mask);
    sigaction(SIGALRM, &tick, NULL);
    struct itimerval every = {{ms / 1000, (ms % 1000) * 1000}, {ms / 1000, (ms % 1000) * 1000}};
    setitimer(ITIMER_REAL, &every, NULL);
    long start = nowMs();
    int err;
    enum nss_status status = lookUp(&err);
    long elapsed = nowMs() - start;
    printf("status=%s errno=%d elapsed_ms=%ld ticks=%d\n", nssStatusWord(status), err, elapsed, (int)gTicks);
    return 0;
}

static void *lookUpThenStop(void *unused)
{
    (void)unused;
    int err;
    lookUp(&err);
    pthread_testcancel();
    return NULL;
}

static int cancelled(long ms)
{
    int before = descriptors();
    pthread_t thread;
    if (pthread_create(&thread, NULL, lookUpThenStop, NULL) != 0)
        return 2;
    sleepMs(ms);
    pthread_cancel(thread);
    void *result = NULL;
    pthread_join(thread, &result);
    printf("cancelled=%d descriptors_before=%d descriptors_after=%d\n", result == PTHREAD_CANCELED, before,
           descriptors());
    return 0;
}

static int gEach;
static int gFound;
static pthread_mutex_t gFoundLock = PTHREAD_MUTEX_INITIALIZER;

static void *lookUpEach(void *unused)
{
    (void)unused;
    for (int i = 0; i < gEach; ++i) {
        int err;
        if (lookUp(&err) == NSS_STATUS_SUCCESS) {
            pthread_mutex_lock(&gFoundLock);
            gFound++;
            pthread_mutex_unlock(&gFoundLock);
        }
    }
    return NULL;
}

static int together(int threads, int each)
{
    pthread_t ids[64];
    if (threads > 64)
        threads = 64;
    gEach = each;
    int started = 0;
    for (; started < threads; ++started) {
        if (pthread_create(&ids[started], NULL, lookUpEach, NULL) != 0)
            break;
    }
    for (int i = 0; i < started; ++i)
        pthread_join(ids[i], NULL);
    printf("lookups=%d found=%d\n", started * each, gFound);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: nss_host exit|timer|cancel|threads ...\n");
        return 2;
    }
    void *module = dlopen("libnss_skaldrin.so.2", RTLD_NOW);
    if (!module) {
        printf("dlopen failed: %s\n", dlerror());
        return 2;
    }
    gByName = (ByName)dlsym(module, "_nss_skaldrin_getpwnam_r");
    const char *mode = argv[1];
    gName = argv[argc - 1];
    if (strcmp(mode, "exit") == 0 && argc == 5) {
        gFirstStatus = lookUp(&gFirstErrno);
        printf("first status=%s errno=%d\n", nssStatusWord(gFirstStatus), gFirstErrno);
        fflush(stdout);
        for (int i = atoi(argv[2]); i > 0; --i) {
            pthread_t thread;
            pthread_create(&thread, NULL, lookUpForEver, NULL);
        }
        sleepMs(atol(argv[3]));
        exit(0);
    }
    if (strcmp(mode, "timer") == 0 && argc == 4)
        return timed(atol(argv[2]));
    if (strcmp(mode, "cancel") == 0 && argc == 4)
        return cancelled(atol(argv[2]));
    if (strcmp(mode, "threads") == 0 && argc == 5)
        return together(atoi(argv[2]), atoi(argv[3]));
    fprintf(stderr, "nss_host: unknown mode or arguments\n");
    return 2;
}
