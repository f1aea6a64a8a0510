/* The client context of one lookup (properties, logger, daemon settings)
 * and the logger that sends records to the auditing daemon as message 107,
 * falling back to the emergency log. */
#ifndef PELKIT_CLIENT_CONTEXT_H
#define PELKIT_CLIENT_CONTEXT_H

#include <stddef.h>

#include "lib/pelkit/client_props.h"
#include "lib/pelkit/log_backend.h"
#include "lib/pelkit/lrpc2_session.h"
#include "lib/pelkit/pkw_cdecl.h"

PKW_BEGIN_DECLS

#define PKW_DEFAULT_CONFIG "/etc/skaldrin/skaldrin.conf"
#define PKW_SOCKET_DIRECTORY "/var/skaldrin/"
#define PKW_DEFAULT_SOCKET "/var/skaldrin/audit"
#define PKW_LOG_MESSAGE_ID 107
#define PKW_CLEANUP_BLOCK 50

typedef struct PkwLogger {
    char *programName;
    char *destination;
    int minimumLevel;
    char *socketPath;
    int connectTimeout;
    int requestTimeout;
    LRPC2Msg *pending;
    const LRPC2MessageTableDesc *table;
    int messageId;
    LRPC2Session *session;
    int signingMode;
    int flush;
    PkwBackEnd *emergency;
} PkwLogger;

typedef struct PkwCleanupEntry {
    void (*function)(void *argument);
    void *argument;
} PkwCleanupEntry;

typedef struct PkwCleanupBlock {
    PkwCleanupEntry entries[PKW_CLEANUP_BLOCK];
    int used;
    struct PkwCleanupBlock *next;
} PkwCleanupBlock;

typedef struct PkwCleanupList {
    PkwCleanupBlock *first;
} PkwCleanupList;

typedef struct ClientContext {
    PkwProps *properties;
    PkwLogger *logger;
    char *programName;
    int connectTimeout;
    int requestTimeout;
    const LRPC2MessageTableDesc *table;
    LRPC2Session *session;
    PkwCleanupList cleanup;
    int signingMode;
    PkwCleanupList secondCleanup;
    int keep;
    int ownsProperties;
    /* The users' list file gave no list in this lookup: later rules of the
     * same lookup do not try the file again. */
    int userIgnoreAbsent;
} ClientContext;

/* ---- cleanup lists ---- */
int pkwCleanupAdd(PkwCleanupList *list, void (*function)(void *), void *argument);
void pkwCleanupRun(PkwCleanupList *list);

/* ---- context ---- */
int InitClientContext(ClientContext *context, const LRPC2MessageTableDesc *table, int logMessageId,
                      PkwProps *properties, int spare, const char *destinationKey, const char *destinationDefault,
                      const char *levelKey, const char *levelDefault);
void destroyClientContext(ClientContext *context, int keepProperties);
const char *ClientGetProperty(ClientContext *context, const char *key, const char *def);
long ClientGetPropertyInt(ClientContext *context, const char *key, long def);
int ClientGetPropertyBool(ClientContext *context, const char *key, int def);
int ClientIsStringInPropertyList(ClientContext *context, const char *key, const char *text, const char *def);
int OpenLRPC2Session(ClientContext *context);
int IsOverrideEnabled(ClientContext *context);
const char *ClientProgramName(ClientContext *context);
/* Reports a non-zero properties status with the callers' convention. */
void ClientReportStatus(ClientContext *context, int level, int status, const char *subject);

/* "ploverd.socket": a value beginning with '/' is the whole path, any other
 * value a name under /var/skaldrin/. 0 when it does not fit. */
int pkwSocketPathFromValue(const char *value, char *buffer, size_t size);

/* Level names of the configuration ("TRACE", "DEBUG", "INFO", "WARN",
 * "WARNING", "ERROR"); anything else is INFO. */
int pkwParseLogLevel(const char *name);

/* ---- logger ---- */
/* A null programName stands for this process's own name, read when the
 * first record needs it. */
PkwLogger *newLogger(const char *programName, const char *destination, int level, const char *socketPath,
                     int connectTimeout, int requestTimeout, const LRPC2MessageTableDesc *table, int messageId,
                     int signingMode, int *status);
int isLogEnabled(const PkwLogger *logger, int level);
int PrintLogMessage(PkwLogger *logger, int level, const char *file, int line, const char *function,
                    const char *format, ...) __attribute__((format(printf, 6, 7)));
int PrintLogText(PkwLogger *logger, int level, const char *format, ...) __attribute__((format(printf, 3, 4)));
void setFlushMode(PkwLogger *logger);
int ConnectAndSend(PkwLogger *logger);
int replayLogRecords(PkwLogger *logger, LRPC2Msg *message);
int reconnectLogger(PkwLogger *logger);
int destroyLogger(PkwLogger *logger);
void ConfigureEmergencyLog(PkwLogger *logger);

#ifdef __FILE_NAME__
#define PKW_SOURCE_FILE __FILE_NAME__
#else
#define PKW_SOURCE_FILE __FILE__
#endif

/* Tests the level before any argument is evaluated: disabled records cost
 * neither formatting nor their arguments. */
#define PKW_LOG(logger, level, ...)                                                                   \
    do {                                                                                              \
        PkwLogger *pkwLogger_ = (logger);                                                             \
        if (isLogEnabled(pkwLogger_, (level)))                                                        \
            PrintLogMessage(pkwLogger_, (level), PKW_SOURCE_FILE, __LINE__, __func__, __VA_ARGS__);   \
    } while (0)

#define CTX_LOG(context, level, ...) PKW_LOG((context) ? (context)->logger : NULL, level, __VA_ARGS__)
#define CTX_TRACE(context, ...) CTX_LOG(context, PKW_LOG_TRACE, __VA_ARGS__)
#define CTX_DEBUG(context, ...) CTX_LOG(context, PKW_LOG_DEBUG, __VA_ARGS__)

PKW_END_DECLS

#endif
