/*
 * Writes emergency log lines to a file or over a private syslog socket, or discards them, by the
 * kind stored in the back end. The constructors share newBackEnd, which sets the common fields. A
 * record then passes through writeBackEnd: level check, printf formatting, a line or record built
 * from the same escaped pieces, and the descriptor or socket. A back end owns its identity copy,
 * descriptor and socket until freeBackEnd. Nothing here locks it, so threads that share one must
 * take turns.
 */
#include "lib/pelkit/log_backend.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include "lib/pelkit/pkw_nosigpipe.h"
#include "lib/pelkit/pkw_text.h"

/* Indexed by PkwLogLevel, so the order must follow the enum, and the bound in pkwLevelName must
   follow the length. */
static const char *const kLevelNames[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL"};

const char *pkwLevelName(int level)
{
    return (level >= 0 && level <= 5) ? kLevelNames[level] : "INFO";
}

/* Syslog has nothing below LOG_DEBUG, so TRACE and DEBUG share it. INFO and out-of-range levels
   take the default, which agrees with pkwLevelName: level 9 is named "INFO" and sent as LOG_INFO. */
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
    /* Code 0 ends here too, so NULL also stands for "no error". */
    default:
        return NULL;
    }
}

/* The match is exact and case-sensitive: "daemon" gives LOG_DAEMON, "Daemon" gives -1. "security"
   is a second name for LOG_AUTH. */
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
    /* A NULL name fails the loop condition at once and gives -1. */
    for (size_t i = 0; name && i < sizeof facilities / sizeof facilities[0]; ++i) {
        if (strcmp(facilities[i].name, name) == 0)
            return facilities[i].value;
    }
    return -1;
}

/* The descriptor stays the caller's on failure: newFileBackEnd closes it when this returns NULL.
   On success freeBackEnd closes it. */
static PkwBackEnd *newBackEnd(const char *identity, int kind, int descriptor, int *error)
{
    PkwBackEnd *b = calloc(1, sizeof *b);
    char *copy = identity ? pkwDupString(identity) : NULL;
    /* Both allocations are tried before the test. free() accepts NULL, so one branch cleans up
       whichever of them failed. */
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
    /* This call also sets *error, to 0 or to the memory error, so it needs no setting here. */
    PkwBackEnd *b = newBackEnd(identity, PKW_BACKEND_FILE, fd, error);
    if (!b)
        close(fd);
    return b;
}

/* A connection of the back end's own: openlog() would take over the host
 * program's identity and facility for every record it writes later. */
PkwBackEnd *newSyslogBackEnd(const char *identity, int facility, int *error)
{
    PkwBackEnd *b = newBackEnd(identity, PKW_BACKEND_SYSLOG, -1, error);
    if (!b)
        return NULL;
    b->facility = facility;
    pkwLogSocketInit(&b->log);
    return b;
}

PkwBackEnd *newNullBackEnd(int *error)
{
    return newBackEnd(NULL, PKW_BACKEND_NULL, -1, error);
}

/* Returns the level that was in force. A level above FATAL changes nothing, so passing 6 just
   reads the current one. */
int setBackEndLevel(PkwBackEnd *backEnd, int level)
{
    if (!backEnd)
        return PKW_LOG_INFO;
    int previous = backEnd->minimumLevel;
    if (level <= PKW_LOG_FATAL)
        backEnd->minimumLevel = level;
    return previous;
}

/* With a minimum of WARNING (3), levels 3 to 5 are enabled, while 2 and 6 are not. */
int isBackEndLevelEnabled(const PkwBackEnd *backEnd, int level)
{
    return backEnd && level <= PKW_LOG_FATAL && level >= backEnd->minimumLevel;
}

void pkwLogTimeStamp(char *out, size_t size, time_t when)
{
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm local;
    /* localtime_r fails when the year does not fit in an int. The month is checked because it
       indexes the table below. */
    if (!localtime_r(&when, &local) || local.tm_mon < 0 || local.tm_mon > 11) {
        snprintf(out, size, "<Time Error>");
        return;
    }
    snprintf(out, size, "%s %2d %02d:%02d:%02d", months[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min,
             local.tm_sec);
}

/* What both back ends put in a line: the time, and the identity and the
 * message with their control bytes escaped (as much of the message as the
 * longest line holds). */
typedef struct LinePieces {
    char when[64];
    /* An escape such as \x1B takes four bytes for one, so 63 control bytes need 252 bytes and
       still leave room for the NUL. */
    char name[4 * PKW_IDENTITY_MAX];
    char text[2048];
} LinePieces;

static void preparePieces(LinePieces *pieces, const char *identity, const char *message)
{
    pkwLogTimeStamp(pieces->when, sizeof pieces->when, time(NULL));
    pkwEscapeControls(identity ? identity : "unknown", pieces->name, sizeof pieces->name);
    pkwEscapeControls(message, pieces->text, sizeof pieces->text);
}

int pkwFormatFileLine(char *out, unsigned size, const char *identity, int pid, int level, const char *message)
{
    LinePieces p;
    preparePieces(&p, identity, message);
    int n = snprintf(out, size, "%s %s[%d] %s: %s\n", p.when, p.name, pid, pkwLevelName(level), p.text);
    if (n < 0)
        return 0;
    /* snprintf returns the length it wanted, without the NUL. With size 2048, a result of 2047
       fits, while 2048 has already lost its newline, so the code below puts one at index 2046 and
       returns 2047. */
    if ((unsigned)n < size)
        return n;
    /* Cut, but still one line. */
    if (size >= 2)
        out[size - 2] = '\n';
    return (int)size - 1;
}

/* A reader that has gone (EPIPE) or a full pipe (EAGAIN) drops the line. */
static int writeAll(int fd, const char *text, size_t length)
{
    /* A regular file may take part of the line, so the rest is written in further rounds. EINTR
       repeats the same piece, and other errors give up what is left. */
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

int pkwFormatSyslogRecord(char *out, size_t size, int priority, const char *identity, int pid, int level,
                          const char *message)
{
    LinePieces p;
    preparePieces(&p, identity, message);
    int n = snprintf(out, size, "<%d>%s %s[%d]: %s: %s", priority, p.when, p.name, pid, pkwLevelName(level), p.text);
    if (n < 0)
        return 0;
    /* The length excludes the NUL, so a cut record in a 1400-byte buffer counts 1399. There is no
       newline, because the socket code frames the records. */
    return (size_t)n < size ? n : (int)size - 1;
}

int writeBackEnd(PkwBackEnd *backEnd, int level, const char *format, ...)
{
    /* A record below the minimum returns 0 like a written one, so callers cannot tell the two
       apart. */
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
        /* Facility and priority occupy separate bits and are joined with OR: LOG_DAEMON (24) with
           LOG_ERR (3) makes a record that starts with "<27>". */
        int length = pkwFormatSyslogRecord(record, sizeof record, backEnd->facility | pkwSyslogPriority(level),
                                           backEnd->identity, (int)getpid(), level, message);
        /* 0 means that the socket code accepted the record, not that the daemon has it: it may
           still be queued for a later send or for the close. */
        return pkwLogSocketSend(&backEnd->log, record, (size_t)length) == 0 ? 0 : PKW_BACKEND_ERRNO;
    }
    return 0;
}

void freeBackEnd(PkwBackEnd *backEnd)
{
    if (!backEnd)
        return;
    if (backEnd->kind == PKW_BACKEND_FILE && backEnd->descriptor >= 0)
        close(backEnd->descriptor);
    /* Closing tries once more to send queued records and may wait for what is left of the socket's
       time budget. It must come before the free below, since the socket state lies inside the back
       end. */
    if (backEnd->kind == PKW_BACKEND_SYSLOG)
        pkwLogSocketClose(&backEnd->log);
    free(backEnd->identity);
    free(backEnd);
}
