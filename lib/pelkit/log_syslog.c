#include "lib/pelkit/log_syslog.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include "lib/pelkit/pkw_wait.h"

struct PkwLogRecord {
    PkwLogRecord *next;
    size_t length; /* without the NUL that follows the bytes */
    size_t sent;   /* of a record cut on a stream */
    char bytes[];
};

void pkwLogSocketInit(PkwLogSocket *log)
{
    memset(log, 0, sizeof *log);
    log->fd = -1;
    log->waitLeftMs = PKW_LOG_WAIT_TOTAL_MS;
}

static void disconnect(PkwLogSocket *log)
{
    if (log->fd >= 0)
        close(log->fd);
    log->fd = -1;
}

/* A datagram connection first; a log daemon that listens on a stream
 * socket refuses it with EPROTOTYPE, and syslog(3) then connects a stream.
 * Never waits: a stream whose backlog is full (EAGAIN) is no connection. */
static int connectLog(PkwLogSocket *log)
{
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, _PATH_LOG, sizeof _PATH_LOG);
    for (int attempt = 0; attempt < 2; ++attempt) {
        int type = log->stream ? SOCK_STREAM : SOCK_DGRAM;
        log->fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (log->fd < 0)
            return -1;
        int rc;
        do {
            rc = connect(log->fd, (const struct sockaddr *)&address, sizeof address);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0)
            return 0;
        int failed = errno;
        disconnect(log);
        if (failed != EPROTOTYPE || log->stream)
            return -1;
        log->stream = 1;
    }
    return -1;
}

static void dropFirst(PkwLogSocket *log)
{
    PkwLogRecord *r = log->first;
    log->first = r->next;
    if (!log->first)
        log->last = NULL;
    log->kept--;
    free(r);
}

static int connectionLost(int error)
{
    return error == ECONNREFUSED || error == ECONNRESET || error == ENOTCONN || error == EPIPE ||
           error == EDESTADDRREQ;
}

/* When the log daemon is busy, the module's threads wait for room in turn,
 * first come first served: a thread that is still running would otherwise
 * take each room the daemon makes before those that wait for it wake up,
 * and some lookups would wait their whole budget in vain. A thread sends
 * at once only while nobody waits. A child forked meanwhile has none of
 * the waiting threads, and starts with no turns. */
typedef struct Turn {
    struct Turn *next;
    pthread_cond_t mine; /* signalled when the turn comes to this one */
} Turn;

static pthread_mutex_t gTurnLock = PTHREAD_MUTEX_INITIALIZER;
static Turn *gTurns; /* the first one sends */
static atomic_int gWaiting;
static pthread_once_t gTurnsOnce = PTHREAD_ONCE_INIT;

static void lockTurnsForFork(void)
{
    pthread_mutex_lock(&gTurnLock);
}

static void unlockTurnsAfterFork(void)
{
    pthread_mutex_unlock(&gTurnLock);
}

static void clearTurnsInChild(void)
{
    pthread_mutex_init(&gTurnLock, NULL);
    gTurns = NULL;
    atomic_store(&gWaiting, 0);
}

static void registerTurnsAtfork(void)
{
    pthread_atfork(lockTurnsForFork, unlockTurnsAfterFork, clearTurnsInChild);
}

/* Under the lock. */
static void leaveTurns(Turn *me)
{
    Turn **link = &gTurns;
    while (*link && *link != me)
        link = &(*link)->next;
    if (*link)
        *link = me->next;
    atomic_fetch_sub(&gWaiting, 1);
    if (gTurns)
        pthread_cond_signal(&gTurns->mine);
}

/* 1 once it is this thread's turn, 0 when the deadline came first. */
static int takeTurn(Turn *me, const PkwDeadline *deadline)
{
    pthread_once(&gTurnsOnce, registerTurnsAtfork);
    pthread_mutex_lock(&gTurnLock);
    atomic_fetch_add(&gWaiting, 1);
    me->next = NULL;
    pthread_cond_init(&me->mine, NULL);
    Turn **tail = &gTurns;
    while (*tail)
        tail = &(*tail)->next;
    *tail = me;
    while (gTurns != me) {
        if (pthread_cond_clockwait(&me->mine, &gTurnLock, CLOCK_MONOTONIC, &deadline->at) == ETIMEDOUT &&
            gTurns != me) {
            leaveTurns(me);
            pthread_mutex_unlock(&gTurnLock);
            pthread_cond_destroy(&me->mine);
            return 0;
        }
    }
    pthread_mutex_unlock(&gTurnLock);
    return 1;
}

static void passTurn(Turn *me)
{
    pthread_mutex_lock(&gTurnLock);
    leaveTurns(me);
    pthread_mutex_unlock(&gTurnLock);
    pthread_cond_destroy(&me->mine);
}

/* Sends kept records in order; with a deadline it waits for room until
 * then, without one it stops at the first record that finds none. */
static void sendInOrder(PkwLogSocket *log, const PkwDeadline *deadline)
{
    int reconnected = 0;
    while (log->first) {
        if (log->fd < 0 && connectLog(log) != 0)
            break;
        PkwLogRecord *r = log->first;
        /* On a stream the NUL ends the record, as syslog(3) frames it. */
        size_t total = r->length + (log->stream ? 1 : 0);
        ssize_t n = send(log->fd, r->bytes + r->sent, total - r->sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            r->sent = log->stream ? r->sent + (size_t)n : total; /* a datagram goes whole */
            if (r->sent == total)
                dropFirst(log);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!deadline || pkwDeadlineLeftMs(deadline) == 0 || pkwWaitFdUntil(log->fd, deadline, POLLOUT) == 0)
                break;
            continue;
        }
        int failed = n == 0 ? EPIPE : errno;
        disconnect(log);
        /* The daemon would read the rest of a cut record as the start of
         * the next one; a daemon that restarted gets one new connection. */
        if (r->sent > 0 || !connectionLost(failed) || reconnected)
            dropFirst(log);
        reconnected = reconnected || connectionLost(failed);
    }
}

/* Sends the kept records, waiting at most `allowedMs` (and what is left of
 * the connection's total) for a turn and for room. */
static void sendKept(PkwLogSocket *log, long allowedMs)
{
    if (atomic_load(&gWaiting) == 0)
        sendInOrder(log, NULL);
    if (!log->first)
        return;
    if (allowedMs > log->waitLeftMs)
        allowedMs = log->waitLeftMs;
    PkwDeadline deadline = pkwDeadlineInMs(allowedMs > 0 ? allowedMs : 0);
    Turn me;
    if (takeTurn(&me, &deadline)) {
        sendInOrder(log, &deadline);
        passTurn(&me);
    }
    long left = pkwDeadlineLeftMs(&deadline);
    log->waitLeftMs -= allowedMs - (left > 0 ? left : 0);
}

int pkwLogSocketSend(PkwLogSocket *log, const char *record, size_t length)
{
    PkwLogRecord *r = log->kept < PKW_LOG_KEPT_MAX ? malloc(sizeof *r + length + 1) : NULL;
    if (r) {
        r->next = NULL;
        r->length = length;
        r->sent = 0;
        memcpy(r->bytes, record, length);
        r->bytes[length] = '\0';
        if (log->last)
            log->last->next = r;
        else
            log->first = r;
        log->last = r;
        log->kept++;
    }
    sendKept(log, PKW_LOG_WAIT_PER_RECORD_MS);
    return r ? 0 : -1;
}

void pkwLogSocketClose(PkwLogSocket *log)
{
    int saved = errno;
    sendKept(log, log->waitLeftMs);
    while (log->first)
        dropFirst(log);
    disconnect(log);
    errno = saved;
}
