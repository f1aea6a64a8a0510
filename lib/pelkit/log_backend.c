#include "lib/pelkit/log_backend.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include "lib/pelkit/pkw_nosigpipe.h"
#include "lib/pelkit/pkw_text.h"

static const char *const kLevelNames[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL"};

const char *pkwLevelName(int level)
{
    return (level >= 0 && level <= 5) ? kLevelNames[level] : "INFO";
}

int pkwSyslogPriority(int level)
{
    switch (level) {
    case PKW_LOG_TRACE:
    case PKW_LOG_DEBUG:
        return LOG_DEBUG;
    case PKW_LOG_WARNING:
        return LOG_WARNING;
    case PKW_LOG_ERROR:
        return LOG_ERR;
    case PKW_LOG_FATAL:
        return LOG_EMERG;
    default:
        return LOG_INFO;
    }
}

const char *backEndErrorName(int code)
{
    switch (code) {
    case PKW_BACKEND_NOT_ABSOLUTE:
        return "An absolute pathname was not given";
    case PKW_BACKEND_NO_MEMORY:
        return "Out of memory";
    case PKW_BACKEND_ERRNO:
        return "Refer to errno for details";
    default:
        return NULL;
    }
}

int pkwFacilityByName(const char *name)
{
    static const struct {
        const char *name;
        int value;
    } facilities[] = {
        {"auth", LOG_AUTH},     {"cron", LOG_CRON},         {"daemon", LOG_DAEMON}, {"kern", LOG_KERN},
        {"lpr", LOG_LPR},       {"mail", LOG_MAIL},         {"news", LOG_NEWS},     {"security", LOG_AUTH},
        {"syslog", LOG_SYSLOG}, {"user", LOG_USER},         {"uucp", LOG_UUCP},     {"local0", LOG_LOCAL0},
        {"local1", LOG_LOCAL1}, {"local2", LOG_LOCAL2},     {"local3", LOG_LOCAL3}, {"local4", LOG_LOCAL4},
        {"local5", LOG_LOCAL5}, {"local6", LOG_LOCAL6},     {"local7", LOG_LOCAL7}, {"authpriv", LOG_AUTHPRIV},
        {"ftp", LOG_FTP},
    };
    for (size_t i = 0; name && i < sizeof facilities / sizeof facilities[0]; ++i) {
        if (strcmp(facilities[i].name, name) == 0)
            return facilities[i].value;
    }
    return -1;
}

static PkwBackEnd *newBackEnd(const char *identity, int kind, int descriptor, int *error)
{
    PkwBackEnd *b = calloc(1, sizeof *b);
    char *copy = identity ? pkwDupString(identity) : NULL;
    if (!b || (identity && !copy)) {
        free(b);
        free(copy);
        if (error)
            *error = PKW_BACKEND_NO_MEMORY;
        return NULL;
    }
    b->identity = copy;
    b->kind = kind;
    b->minimumLevel = PKW_LOG_INFO;
    b->descriptor = descriptor;
    if (error)
        *error = 0;
    return b;
}

PkwBackEnd *newFileBackEnd(const char *identity, const char *path, int *error)
{
    if (!path || path[0] != '/') {
        if (error)
            *error = PKW_BACKEND_NOT_ABSOLUTE;
        return NULL;
    }
    /* Never created: only a file that the administrator made is used.
     * Non-blocking, so that a FIFO there never holds a lookup: without a
     * reader the open fails (ENXIO), and a full pipe drops the line. A
     * link planted there is refused (ELOOP). */
    int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        if (error)
            *error = PKW_BACKEND_ERRNO;
        return NULL;
    }
    PkwBackEnd *b = newBackEnd(identity, PKW_BACKEND_FILE, fd, error);
    if (!b)
        close(fd);
    return b;
}

/* A socket of the back end's own: openlog() would take over the host
 * program's identity and facility for every record it writes later. */
PkwBackEnd *newSyslogBackEnd(const char *identity, int facility, int *error)
{
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        if (error)
            *error = PKW_BACKEND_ERRNO;
        return NULL;
    }
    PkwBackEnd *b = newBackEnd(identity, PKW_BACKEND_SYSLOG, fd, error);
    if (!b) {
        close(fd);
        return NULL;
    }
    b->facility = facility;
    return b;
}

PkwBackEnd *newNullBackEnd(int *error)
{
    return newBackEnd(NULL, PKW_BACKEND_NULL, -1, error);
}

int setBackEndLevel(PkwBackEnd *backEnd, int level)
{
    if (!backEnd)
        return PKW_LOG_INFO;
    int previous = backEnd->minimumLevel;
    if (level <= PKW_LOG_FATAL)
        backEnd->minimumLevel = level;
    return previous;
}

int isBackEndLevelEnabled(const PkwBackEnd *backEnd, int level)
{
    return backEnd && level <= PKW_LOG_FATAL && level >= backEnd->minimumLevel;
}

int pkwFormatFileLine(char *out, unsigned size, const char *identity, int pid, int level, const char *message)
{
    char when[64];
    time_t now = time(NULL);
    struct tm local;
    if (!localtime_r(&now, &local) || strftime(when, sizeof when, "%b %d %T", &local) == 0)
        snprintf(when, sizeof when, "<Time Error>");
    int n = snprintf(out, size, "%s %s[%d] %s: %s\n", when, identity ? identity : "unkown", pid, pkwLevelName(level),
                     message);
    if (n < 0)
        return 0;
    return (unsigned)n < size ? n : (int)size - 1;
}

/* A reader that has gone (EPIPE) or a full pipe (EAGAIN) drops the line. */
static int writeAll(int fd, const char *text, size_t length)
{
    while (length > 0) {
        ssize_t n = pkwWriteNoSigpipe(fd, text, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return PKW_BACKEND_ERRNO;
        }
        text += n;
        length -= (size_t)n;
    }
    return 0;
}

/* The record as syslog(3) puts it on the log socket. The month is named
 * here: strftime's would follow the host program's locale. */
static int formatSyslogRecord(char *out, size_t size, int priority, const char *identity, int level,
                              const char *message)
{
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t now = time(NULL);
    struct tm local;
    if (!localtime_r(&now, &local))
        memset(&local, 0, sizeof local);
    int n = snprintf(out, size, "<%d>%s %2d %02d:%02d:%02d %s[%d]: %s: %s", priority, months[local.tm_mon % 12],
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, identity ? identity : "unknown",
                     (int)getpid(), pkwLevelName(level), message);
    if (n < 0)
        return 0;
    return (size_t)n < size ? n : (int)size - 1;
}

/* Never waits and never raises SIGPIPE: a log daemon that is down or
 * stalled costs the record, not the lookup. */
static int sendSyslogRecord(int fd, const char *record, size_t length)
{
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, _PATH_LOG, sizeof _PATH_LOG);
    ssize_t n;
    do {
        n = sendto(fd, record, length, MSG_NOSIGNAL | MSG_DONTWAIT, (const struct sockaddr *)&address,
                   sizeof address);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? PKW_BACKEND_ERRNO : 0;
}

int writeBackEnd(PkwBackEnd *backEnd, int level, const char *format, ...)
{
    if (!backEnd || level < backEnd->minimumLevel)
        return 0;
    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (backEnd->kind == PKW_BACKEND_FILE) {
        if (backEnd->descriptor == -1)
            return 0;
        char line[2048];
        int length = pkwFormatFileLine(line, sizeof line, backEnd->identity, (int)getpid(), level, message);
        return writeAll(backEnd->descriptor, line, (size_t)length);
    }
    if (backEnd->kind == PKW_BACKEND_SYSLOG) {
        char record[1400];
        int length = formatSyslogRecord(record, sizeof record, backEnd->facility | pkwSyslogPriority(level),
                                        backEnd->identity, level, message);
        return sendSyslogRecord(backEnd->descriptor, record, (size_t)length);
    }
    return 0;
}

void freeBackEnd(PkwBackEnd *backEnd)
{
    if (!backEnd)
        return;
    if (backEnd->kind != PKW_BACKEND_NULL && backEnd->descriptor >= 0)
        close(backEnd->descriptor);
    free(backEnd->identity);
    free(backEnd);
}
