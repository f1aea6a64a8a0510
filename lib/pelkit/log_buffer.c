/* The module's logger: records travel to the auditing daemon in message
 * 107; when it cannot be reached they go to the emergency log. */
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include "lib/pelkit/client_context.h"
#include "lib/pelkit/pkw_text.h"

/* Makes no connection: session, pending message, emergency log and flush mode start at zero from
   calloc. The strings are copied, but the table pointer is kept as given, so the table must
   outlive the logger. Status is 0, or 2 when memory ran out. */
PkwLogger *newLogger(const char *programName, const char *destination, int level, const char *socketPath,
                     int connectTimeout, int requestTimeout, const LRPC2MessageTableDesc *table, int messageId,
                     int signingMode, int *status)
{
    PkwLogger *logger = calloc(1, sizeof *logger);
    if (logger) {
        logger->programName = programName ? pkwDupString(programName) : NULL;
        logger->destination = destination ? pkwDupString(destination) : NULL;
        logger->socketPath = pkwDupString(socketPath);
        /* A NULL program name or destination is legitimate and stays NULL. It counts as a failure
           only when a string was given and its copy is missing. */
        if ((programName && !logger->programName) || !logger->socketPath || (destination && !logger->destination)) {
            free(logger->programName);
            free(logger->destination);
            free(logger->socketPath);
            free(logger);
            logger = NULL;
        }
    }
    if (!logger) {
        if (status)
            *status = 2;
        return NULL;
    }
    logger->minimumLevel = level;
    logger->connectTimeout = connectTimeout;
    logger->requestTimeout = requestTimeout;
    logger->table = table;
    logger->messageId = messageId;
    logger->signingMode = signingMode;
    if (status)
        *status = 0;
    return logger;
}

/* A logger made without a program name takes this process's own name when
 * a record first needs it: a lookup that writes no record never reads it. */
static const char *loggerProgramName(PkwLogger *logger)
{
    if (!logger->programName) {
        char *name = calloc(1, 64);
        /* The constant is returned without being stored, so destroyLogger never frees a literal
           and the next record tries again. */
        if (!name)
            return "unknown";
        logger->programName = getOwnProgramName(name, 64);
    }
    return logger->programName;
}

int isLogEnabled(const PkwLogger *logger, int level)
{
    return logger != NULL && level >= logger->minimumLevel;
}

/* Adds the eight fields of one record and stops at the first error. readRecord takes them back in
   the same order and types, so a change here needs the same change there. */
static int appendRecord(LRPC2Msg *msg, unsigned when, const char *program, int pid, int level, const char *file,
                        int line, const char *function, const char *text)
{
    int rc = LRPC2MsgAddUInt(msg, when);
    if (rc == 0)
        rc = LRPC2MsgAddString(msg, program);
    if (rc == 0)
        rc = LRPC2MsgAddInt(msg, pid);
    if (rc == 0)
        rc = LRPC2MsgAddInt(msg, level);
    if (rc == 0)
        rc = LRPC2MsgAddString(msg, file);
    if (rc == 0)
        rc = LRPC2MsgAddInt(msg, line);
    if (rc == 0)
        rc = LRPC2MsgAddString(msg, function);
    if (rc == 0)
        rc = LRPC2MsgAddString(msg, text);
    return rc;
}

static int printRecord(PkwLogger *logger, int level, const char *file, int line, const char *function,
                       const char *format, va_list args)
{
    if (!isLogEnabled(logger, level))
        return 0;
    char text[1024];
    vsnprintf(text, sizeof text, format, args);
    /* Once an emergency log exists, records go there and no longer into a message. Nothing in this
       logger clears it before destroyLogger, so a single failed send switches the logger over for
       good. */
    if (logger->emergency) {
        /* The text is already formatted and goes through "%s", since a percent sign in it would
           otherwise be read as a conversion. */
        writeBackEnd(logger->emergency, level, "%s", text);
        return 0;
    }
    /* The message is made with the first record and gathers the later ones until ConnectAndSend
       takes it, or destroyLogger replays it. */
    if (!logger->pending) {
        int error = 0;
        logger->pending = LRPC2MsgNew(logger->messageId, logger->table, 48, &error);
        if (!logger->pending)
            return 1;
    }
    if (appendRecord(logger->pending, (unsigned)time(NULL), loggerProgramName(logger), (int)getpid(), level, file, line,
                     function, text) != 0)
        return 1;
    if (logger->flush)
        ConnectAndSend(logger);
    return 0;
}

int PrintLogMessage(PkwLogger *logger, int level, const char *file, int line, const char *function,
                    const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int rc = printRecord(logger, level, file, line, function, format, args);
    va_end(args);
    return rc;
}

/* Records made this way carry no source position: file and function are NULL and the line is 0. */
int PrintLogText(PkwLogger *logger, int level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int rc = printRecord(logger, level, NULL, 0, NULL, format, args);
    va_end(args);
    return rc;
}

/* Until this call records only gather in the pending message. It sends those at once, and from
   then on printRecord sends after each record it appends. */
void setFlushMode(PkwLogger *logger)
{
    if (!logger)
        return;
    logger->flush = 1;
    if (logger->pending)
        ConnectAndSend(logger);
}

/* Chooses the back end from the destination text, once: later calls return early. NULL and
   "syslog" give the null back end, "file " plus a path gives a file, and other text is looked up
   as a facility name. */
void ConfigureEmergencyLog(PkwLogger *logger)
{
    if (!logger || logger->emergency)
        return;
    const char *destination = logger->destination;
    int error = 0;
    const char *failure = NULL;
    const char *path = NULL;
    int badFacility = 0;
    int facilityFailed = 0;
    if (!destination || strcmp(destination, "syslog") == 0) {
        logger->emergency = newNullBackEnd(&error);
    } else if (strncmp(destination, "file ", 5) == 0) {
        /* Skips the five characters of "file ": "file /tmp/a" yields "/tmp/a", while "file a"
           yields "a", which newFileBackEnd refuses as not absolute. */
        path = destination + 5;
        logger->emergency = newFileBackEnd(loggerProgramName(logger), path, &error);
        if (!logger->emergency) {
            failure = backEndErrorName(error);
            /* The null back end stands in for the one that failed, so that the emergency log is
               set and the open is not tried again for each record. */
            logger->emergency = newNullBackEnd(NULL);
        }
    } else {
        int facility = pkwFacilityByName(destination);
        /* Zero is a valid result, since LOG_KERN is 0. Only a negative value means an unknown
           name. */
        if (facility >= 0) {
            logger->emergency = newSyslogBackEnd(loggerProgramName(logger), facility, &error);
            if (!logger->emergency) {
                facilityFailed = 1;
                logger->emergency = newNullBackEnd(NULL);
            }
        } else {
            badFacility = 1;
            logger->emergency = newNullBackEnd(NULL);
        }
    }
    /* Failures are only noted above and logged below, after the back end and its level are set. A
       record logged sooner would join the pending message and, in flush mode, start another
       ConnectAndSend. */
    setBackEndLevel(logger->emergency, logger->minimumLevel);
    if (failure)
        PKW_LOG(logger, PKW_LOG_DEBUG, "Failed to open file log '%s': %s", path, failure);
    if (facilityFailed)
        PKW_LOG(logger, PKW_LOG_ERROR, "Failed to open syslog facility '%s': %s", destination,
                backEndErrorName(error));
    if (badFacility)
        PKW_LOG(logger, PKW_LOG_ERROR, "Illegal value for log destination '%s': Illegal syslog facility name",
                destination);
}

/* Reads one record in appendRecord's order and hands back only the level and the text. The caller
   releases the text, even after an error. */
static int readRecord(LRPC2Msg *msg, int *level, char **text)
{
    unsigned when;
    int pid, line;
    /* These start as NULL because a read may stop early, and the releases at the end run in that
       case too. */
    char *program = NULL, *file = NULL, *function = NULL;
    *text = NULL;
    int rc = LRPC2MsgGetUInt(msg, &when);
    if (rc == 0)
        rc = LRPC2MsgGetString(msg, &program);
    if (rc == 0)
        rc = LRPC2MsgGetInt(msg, &pid);
    if (rc == 0)
        rc = LRPC2MsgGetInt(msg, level);
    if (rc == 0)
        rc = LRPC2MsgGetString(msg, &file);
    if (rc == 0)
        rc = LRPC2MsgGetInt(msg, &line);
    if (rc == 0)
        rc = LRPC2MsgGetString(msg, &function);
    if (rc == 0)
        rc = LRPC2MsgGetString(msg, text);
    LRPC2FreeString(program, 0);
    LRPC2FreeString(file, 0);
    LRPC2FreeString(function, 0);
    return rc;
}

/* Reads from the message's current position to its end, so the records are consumed. Each line
   gets the time and process id of the replay, since writeBackEnd takes both afresh and readRecord
   discards the stored ones. */
int replayLogRecords(PkwLogger *logger, LRPC2Msg *message)
{
    if (!logger || !message)
        return 0;
    ConfigureEmergencyLog(logger);
    for (;;) {
        int level = 0;
        char *text = NULL;
        int rc = readRecord(message, &level, &text);
        if (rc != 0) {
            LRPC2FreeString(text, 0);
            /* Running out of records is the normal way out of the loop. Other codes are passed on,
               and the records before them have been written already. */
            return rc == LRPC2_MSG_AT_END ? 0 : rc;
        }
        /* A record without text writes no line, which is how the terminating record is left out. */
        if (text)
            writeBackEnd(logger->emergency, level, "%s", text);
        LRPC2FreeString(text, 0);
    }
}

/* Completes the pending message (terminating record, finalize). */
static int completePending(PkwLogger *logger)
{
    /* The terminator has to go in before the message is finalized. Call this once for a message,
       as a second call would append another terminator. */
    int rc = appendRecord(logger->pending, 0, NULL, 0, 0, NULL, 0, NULL, NULL);
    if (rc == 0)
        rc = LRPC2MsgFinalize(logger->pending);
    return rc;
}

/* For a message that is not completed yet. Even with nothing to replay it sets up the emergency
   log, so that later records have somewhere to go. */
static void replayPending(PkwLogger *logger)
{
    if (logger->pending && completePending(logger) == 0)
        replayLogRecords(logger, logger->pending);
    else
        ConfigureEmergencyLog(logger);
}

static void dropPending(PkwLogger *logger)
{
    LRPC2MsgFree(logger->pending);
    /* printRecord starts a new message when it finds NULL here. */
    logger->pending = NULL;
}

static LRPC2Session *connectLogger(PkwLogger *logger, int *error)
{
    return LRPC2ConnectSimple(logger->socketPath, logger->table, logger->connectTimeout, logger->connectTimeout, 5,
                              logger->signingMode, error);
}

/* Sends the pending message over the open session, connecting first if there is none. Returns 0 or
   the session error. In both cases the pending message is gone afterwards: either the exchange
   went through or its records were offered to the emergency log. */
int ConnectAndSend(PkwLogger *logger)
{
    if (!logger)
        return 0;
    int error = 0;
    if (!logger->session) {
        logger->session = connectLogger(logger, &error);
        if (!logger->session) {
            /* The pending records are kept aside so that the record about the
             * failure does not join them. */
            LRPC2Msg *pending = logger->pending;
            logger->pending = NULL;
            /* Must precede the record below: with an emergency log set, printRecord writes there
               and returns before its flush step, which would call this function again. */
            ConfigureEmergencyLog(logger);
            PKW_LOG(logger, PKW_LOG_DEBUG, "Failed to open logging connection to ploverd through '%s': %s",
                    logger->socketPath, LRPC2SessionErrorName(error));
            logger->pending = pending;
            /* The message has not been completed on this path, so replayPending does that first.
               The send failure further down comes after completePending and therefore calls
               replayLogRecords directly. */
            replayPending(logger);
            dropPending(logger);
            return error;
        }
    }
    if (logger->pending) {
        LRPC2Msg *reply = NULL;
        if (completePending(logger) == 0)
            reply = LRPC2Exchange(logger->session, logger->pending, logger->requestTimeout, &error);
        else
            error = LRPC2_ERR_INVALID;
        /* The reply's content is not looked at: the error code alone decides whether the send
           worked. */
        LRPC2MsgFree(reply);
        if (error != 0) {
            /* A session that failed is not used again. With NULL here the next call opens a new
               one. */
            LRPC2SessionFree(logger->session);
            logger->session = NULL;
            LRPC2Msg *pending = logger->pending;
            logger->pending = NULL;
            ConfigureEmergencyLog(logger);
            PKW_LOG(logger, PKW_LOG_WARNING, "Failed to send log message: %s", LRPC2SessionErrorName(error));
            logger->pending = pending;
            /* Sending does not move the read position of the finalized message. */
            replayLogRecords(logger, pending);
        }
    }
    dropPending(logger);
    return error;
}

/* Replaces a session that exists. A logger that has not connected yet is left alone and gives 0.
   If the new connection fails, ConnectAndSend will try again when it finds no session. */
int reconnectLogger(PkwLogger *logger)
{
    if (!logger || !logger->session)
        return 0;
    LRPC2SessionFree(logger->session);
    int error = 0;
    logger->session = connectLogger(logger, &error);
    return error;
}

int destroyLogger(PkwLogger *logger)
{
    if (!logger)
        return 0;
    int rc = 0;
    /* Records still pending are not sent to the daemon here but replayed to the emergency log, and
       the result of that replay is returned. This has to happen before the releases below, because
       it uses the back end, the program name and the destination. */
    if (logger->pending && completePending(logger) == 0)
        rc = replayLogRecords(logger, logger->pending);
    LRPC2SessionFree(logger->session);
    freeBackEnd(logger->emergency);
    LRPC2MsgFree(logger->pending);
    free(logger->programName);
    free(logger->destination);
    free(logger->socketPath);
    free(logger);
    return rc;
}
