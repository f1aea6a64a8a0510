#include "lib/pelkit/client_context.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "lib/pelkit/pkw_text.h"
#include "lib/pelkit/pkw_wait.h"
#include "lib/pelkit/value_list.h"

/* ---- cleanup lists ---- */

int pkwCleanupAdd(PkwCleanupList *list, void (*function)(void *), void *argument)
{
    if (!list || !function)
        return 0;
    PkwCleanupBlock *block = list->first;
    if (!block || block->used == PKW_CLEANUP_BLOCK) {
        block = calloc(1, sizeof *block);
        if (!block)
            return 0;
        block->next = list->first;
        list->first = block;
    }
    block->entries[block->used].function = function;
    block->entries[block->used].argument = argument;
    block->used++;
    return 1;
}

void pkwCleanupRun(PkwCleanupList *list)
{
    if (!list)
        return;
    PkwCleanupBlock *block = list->first;
    while (block) {
        for (int i = block->used - 1; i >= 0; --i)
            block->entries[i].function(block->entries[i].argument);
        PkwCleanupBlock *next = block->next;
        free(block);
        block = next;
    }
    list->first = NULL;
}

/* ---- helpers ---- */

int pkwSocketPathFromValue(const char *value, char *buffer, size_t size)
{
    if (!value || !*value || !buffer)
        return 0;
    int n = value[0] == '/' ? snprintf(buffer, size, "%s", value)
                            : snprintf(buffer, size, "%s%s", PKW_SOCKET_DIRECTORY, value);
    return n >= 0 && (size_t)n < size;
}

int pkwParseLogLevel(const char *name)
{
    static const struct {
        const char *name;
        int level;
    } levels[] = {{"TRACE", PKW_LOG_TRACE}, {"DEBUG", PKW_LOG_DEBUG},     {"INFO", PKW_LOG_INFO},
                  {"WARN", PKW_LOG_WARNING}, {"WARNING", PKW_LOG_WARNING}, {"ERROR", PKW_LOG_ERROR}};
    for (size_t i = 0; name && i < sizeof levels / sizeof levels[0]; ++i) {
        if (strcasecmp(levels[i].name, name) == 0)
            return levels[i].level;
    }
    return PKW_LOG_INFO;
}

void ClientReportStatus(ClientContext *context, int level, int status, const char *subject)
{
    if (!context || !isLogEnabled(context->logger, level))
        return;
    char text[512];
    pkwPropsStatusText(status, subject, text, sizeof text);
    PrintLogMessage(context->logger, level, PKW_SOURCE_FILE, __LINE__, __func__, "%s", text);
}

/* ---- properties through the context ---- */

const char *ClientGetProperty(ClientContext *context, const char *key, const char *def)
{
    if (!context || !context->properties)
        return def;
    int status = 0;
    const char *value = getPropertyWithDefault_r(context->properties, key, def, &status);
    CTX_TRACE(context, "GetProperty('%s', %s%s%s) => %d, %s%s%s", key, def ? "\"" : "", def ? def : "0",
              def ? "\"" : "", status, value ? "\"" : "", value ? value : "0", value ? "\"" : "");
    if (status != 0) {
        ClientReportStatus(context, PKW_LOG_ERROR, status, key);
        return NULL;
    }
    return value;
}

long ClientGetPropertyInt(ClientContext *context, const char *key, long def)
{
    if (!context || !context->properties)
        return def;
    int status = 0;
    long value = getInt(context->properties, key, def, &status);
    CTX_TRACE(context, "GetPropertyInt('%s', %ld) => status=%d, value=%ld", key, def, status, value);
    if (status != 0) {
        ClientReportStatus(context, PKW_LOG_ERROR, status, key);
        return 0;
    }
    return value;
}

int ClientGetPropertyBool(ClientContext *context, const char *key, int def)
{
    if (!context || !context->properties)
        return def;
    int status = 0;
    int value = getBool(context->properties, key, def, &status);
    CTX_TRACE(context, "GetPropertyBool('%s', %s) => %d, %s", key, def ? "true" : "false", status,
              value ? "true" : "false");
    if (status != 0) {
        ClientReportStatus(context, PKW_LOG_ERROR, status, key);
        return 0;
    }
    return value;
}

int ClientIsStringInPropertyList(ClientContext *context, const char *key, const char *text, const char *def)
{
    PkwProps *temporary = NULL;
    PkwProps *props = context ? context->properties : NULL;
    if (!props) {
        if (newProps(&temporary, 0, 0) != 0)
            return 0;
        props = temporary;
    }
    int status = 0;
    int found = isStringInPropertyList(props, key, text, def, &status);
    CTX_TRACE(context, "IsInListPropertyList('%s', '%s') => %d, %s", key, text ? text : "", status,
              found ? "true" : "false");
    if (temporary)
        freeProps(temporary);
    if (status != 0) {
        ClientReportStatus(context, PKW_LOG_ERROR, status, key);
        return 0;
    }
    return found;
}

const char *ClientProgramName(ClientContext *context)
{
    if (!context)
        return "unknown";
    if (!context->programName) {
        context->programName = calloc(1, 64);
        if (!context->programName)
            return "unknown";
        getOwnProgramName(context->programName, 64);
    }
    return context->programName;
}

static void loggerSocketPath(ClientContext *context, char *buffer, size_t size)
{
    const char *value = ClientGetProperty(context, "ploverd.socket", PKW_DEFAULT_SOCKET);
    if (!pkwSocketPathFromValue(value ? value : PKW_DEFAULT_SOCKET, buffer, size))
        pkwCopyBounded(buffer, PKW_DEFAULT_SOCKET, size);
}

int OpenLRPC2Session(ClientContext *context)
{
    if (!context)
        return 0;
    char path[1024];
    loggerSocketPath(context, path, sizeof path);
    char diagnostic[128] = "";
    int error = 0;
    context->session = LRPC2Connect(path, context->table, context->connectTimeout, context->connectTimeout,
                                    diagnostic, sizeof diagnostic, 5, context->signingMode, &error);
    if (diagnostic[0])
        CTX_DEBUG(context, "%s", diagnostic);
    if (!context->session) {
        int saved = errno;
        CTX_DEBUG(context, "Failed to open connection to ploverd through '%s' %s (%s)", path,
                  LRPC2SessionErrorName(error), strerror(saved));
        return 0;
    }
    return 1;
}

int IsOverrideEnabled(ClientContext *context)
{
    /* Not taken from the environment of set-user-ID or capability-raised
     * processes: a caller must not change the name that root asks for. */
    const char *value = secure_getenv("KIV_OVERRIDE_MODE");
    if (!value || strcmp(value, "1") != 0)
        return 0;
    CTX_TRACE(context, "%s=1, assuming override mode", "KIV_OVERRIDE_MODE");
    return 1;
}

/* The value of a level key, retried with its last dotted component removed. */
static const char *levelValue(ClientContext *context, const char *levelKey)
{
    char key[256];
    pkwCopyBounded(key, levelKey, sizeof key);
    for (;;) {
        int status = 0;
        if (pkwFindEntry(context->properties, PKW_ENTRY_PROPERTY, key)) {
            const char *value = getProperty(context->properties, key, &status);
            if (value && status == 0)
                return value;
        }
        char *dot = strrchr(key, '.');
        if (!dot)
            return NULL;
        *dot = '\0';
    }
}

int InitClientContext(ClientContext *context, const LRPC2MessageTableDesc *table, int logMessageId,
                      PkwProps *properties, int spare, const char *destinationKey, const char *destinationDefault,
                      const char *levelKey, const char *levelDefault)
{
    (void)spare;
    if (!context)
        return 0;
    memset(context, 0, sizeof *context);
    int loaded = 1;
    if (properties) {
        context->properties = properties;
    } else {
        PkwProps *own = NULL;
        loaded = newPropsFromFile(&own, PKW_DEFAULT_CONFIG, 0, 0) == 0;
        context->properties = own;
        context->ownsProperties = 1;
    }
    const char *destination = destinationDefault;
    const char *levelName = levelDefault;
    if (loaded && context->properties) {
        destination = ClientGetProperty(context, destinationKey, destinationDefault);
        const char *value = levelKey ? levelValue(context, levelKey) : NULL;
        levelName = value ? value : levelDefault;
    }
    int level = pkwParseLogLevel(levelName);

    char socketPath[1024];
    loggerSocketPath(context, socketPath, sizeof socketPath);

    long requestTimeout = ClientGetPropertyInt(context, "lrpc.timeout", 300);
    long connectTimeout = ClientGetPropertyInt(context, "lrpc.connect.timeout", 5);
    context->requestTimeout = requestTimeout < 0 ? 300 : (int)requestTimeout;
    context->connectTimeout = connectTimeout < 0 ? 5 : (int)connectTimeout;
    context->signingMode =
        LRPC2ParseSigningMode(ClientGetProperty(context, "lrpc2.message.signing", "disabled"));
    context->table = table;

    int status = 0;
    /* No name given: the logger reads the program name only when it writes
     * a record, so a lookup that logs nothing does not pay for it. */
    context->logger = newLogger(NULL, destination, level, socketPath, context->connectTimeout,
                                context->requestTimeout, table, logMessageId, context->signingMode, &status);
    if (requestTimeout < 0)
        CTX_DEBUG(context, "Illegal value for property %s: %ld -- value must be non-negative. Using %d",
                  "lrpc.timeout", requestTimeout, 300);
    if (connectTimeout < 0)
        CTX_DEBUG(context, "Illegal value for property %s: %ld -- value must be non-negative. Using %d",
                  "lrpc.connect.timeout", connectTimeout, 5);
    return context->logger != NULL;
}

void destroyClientContext(ClientContext *context, int keepProperties)
{
    if (!context)
        return;
    if (keepProperties)
        context->properties = NULL;
    if (context->session) {
        LRPC2SessionFree(context->session);
        context->session = NULL;
    }
    if (context->properties) {
        freeProps(context->properties);
        context->properties = NULL;
    }
    if (!context->keep)
        pkwCleanupRun(&context->secondCleanup);
    pkwCleanupRun(&context->cleanup);
    free(context->programName);
    context->programName = NULL;
    destroyLogger(context->logger);
    context->logger = NULL;
}
