#include "lib/pelkit/client_props.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/pelkit/pkw_nosigpipe.h"
#include "lib/pelkit/pkw_secure.h"
#include "lib/pelkit/pkw_text.h"
#include "lib/pelkit/value_list.h"

/* ---- every live object, so that a forked child can reset their locks ---- */

static pthread_mutex_t gRegistryLock = PTHREAD_MUTEX_INITIALIZER;
static PkwProps *gRegistry;
static pthread_once_t gAtforkOnce = PTHREAD_ONCE_INIT;

static void atforkPrepare(void)
{
    pthread_mutex_lock(&gRegistryLock);
}

static void atforkParent(void)
{
    pthread_mutex_unlock(&gRegistryLock);
}

/* A thread that held a cache lock does not exist in the child. */
static void atforkChild(void)
{
    pthread_mutex_init(&gRegistryLock, NULL);
    for (PkwProps *p = gRegistry; p; p = p->registryNext)
        pthread_mutex_init(&p->cacheLock, NULL);
}

static void registerAtfork(void)
{
    pthread_atfork(atforkPrepare, atforkParent, atforkChild);
}

static void registryAdd(PkwProps *props)
{
    pthread_once(&gAtforkOnce, registerAtfork);
    pthread_mutex_lock(&gRegistryLock);
    props->registryNext = gRegistry;
    props->registryPrev = NULL;
    if (gRegistry)
        gRegistry->registryPrev = props;
    gRegistry = props;
    pthread_mutex_unlock(&gRegistryLock);
}

static void registryRemove(PkwProps *props)
{
    pthread_mutex_lock(&gRegistryLock);
    if (props->registryPrev)
        props->registryPrev->registryNext = props->registryNext;
    else if (gRegistry == props)
        gRegistry = props->registryNext;
    if (props->registryNext)
        props->registryNext->registryPrev = props->registryPrev;
    pthread_mutex_unlock(&gRegistryLock);
}

/* ---- tracing ---- */

static const char *const kTraceNames[] = {"NONE   ", "ERROR  ", "WARNING", "INFO   ", "DEBUG  ", "TRACE  ", "LOCK   "};

static void writePiece(int fd, const char *text)
{
    size_t length = strlen(text);
    ssize_t n = pkwWriteNoSigpipe(fd, text, length);
    if (n >= 0 && (size_t)n < length)
        (void)!pkwWriteNoSigpipe(fd, text + n, length - (size_t)n);
}

void pkwTraceV(PkwProps *props, int level, const char *function, int line, const char *const *pieces,
               size_t count)
{
    if (!props || props->traceFd < 0 || level < 0 || level > PKW_TRACE_LOCK || level > props->traceLevel)
        return;
    char hex[16];
    pkwHexText(line, hex, sizeof hex);
    writePiece(props->traceFd, kTraceNames[level]);
    writePiece(props->traceFd, " : ");
    writePiece(props->traceFd, function ? function : "null");
    writePiece(props->traceFd, " (");
    writePiece(props->traceFd, hex);
    writePiece(props->traceFd, ") : ");
    for (size_t i = 0; i < count; ++i)
        writePiece(props->traceFd, pieces[i] ? pieces[i] : "null");
}

static void openTrace(PkwProps *props)
{
    /* Not taken from the environment of set-user-ID or capability-raised
     * processes: their caller must not make them write files. */
    const char *level = secure_getenv("PKW_PROPERTIES2_DEBUG");
    if (!level)
        return;
    char path[64];
    snprintf(path, sizeof path, "/var/skaldrin/cproperties.log.%d", (int)getpid());
    /* Non-blocking: a FIFO there must never hold the host program. */
    props->traceFd = open(path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (props->traceFd >= 0)
        props->traceLevel = (int)strtol(level, NULL, 10);
}

/* ---- entries ---- */

PkwPropEntry *pkwFindEntry(PkwProps *props, int kind, const char *name)
{
    if (!props || !name)
        return NULL;
    for (PkwPropEntry *e = props->entries; e; e = e->next) {
        if (e->kind == kind && strcasecmp(e->name, name) == 0)
            return e;
    }
    return NULL;
}

static void freeEntry(PkwPropEntry *e)
{
    free(e->name);
    free(e->value);
    free(e->rawValue);
    free(e);
}

static void dropEntries(PkwProps *props)
{
    PkwPropEntry *e = props->entries;
    while (e) {
        PkwPropEntry *next = e->next;
        freeEntry(e);
        e = next;
    }
    props->entries = NULL;
}

/* Takes ownership of value and rawValue. */
static int storeEntry(PkwProps *props, int kind, const char *name, char *value, char *rawValue)
{
    PkwPropEntry *e = pkwFindEntry(props, kind, name);
    if (e) {
        free(e->value);
        free(e->rawValue);
        e->value = value;
        e->rawValue = rawValue;
        return 0;
    }
    e = calloc(1, sizeof *e);
    char *nameCopy = pkwDupString(name);
    if (!e || !nameCopy) {
        free(e);
        free(nameCopy);
        free(value);
        free(rawValue);
        return PKW_PROPS_NOMEM;
    }
    e->kind = kind;
    e->name = nameCopy;
    e->value = value;
    e->rawValue = rawValue;
    e->next = props->entries;
    if (props->entries)
        props->entries->prev = e;
    props->entries = e;
    return 0;
}

/* ---- object ---- */

int pkwPropsValid(const PkwProps *props)
{
    return props && props->magic == PKW_PROPS_MAGIC;
}

int isLoaded(PkwProps *props)
{
    return pkwPropsValid(props) ? props->loaded : 0;
}

int propertyCount(PkwProps *props)
{
    if (!pkwPropsValid(props))
        return PKW_PROPS_INVAL;
    int count = 0;
    for (PkwPropEntry *e = props->entries; e; e = e->next)
        ++count;
    return count;
}

static void unsetOperation(void) {}

int newProps(PkwProps **out, int expandFlag, int spare)
{
    if (!out)
        return PKW_PROPS_IO;
    PkwProps *props = calloc(1, sizeof *props);
    if (!props) {
        *out = NULL;
        return PKW_PROPS_NOMEM;
    }
    props->isLoaded = isLoaded;
    props->propertyCount = propertyCount;
    props->freeValueList = freeValueList;
    props->getProperty = getProperty;
    props->getPropertyWithDefault_r = getPropertyWithDefault_r;
    props->getInt = getInt;
    props->getUInt = getUInt;
    props->getBool = getBool;
    props->isStringInPropertyList = isStringInPropertyList;
    props->getValueList = getValueList;
    props->magic = PKW_PROPS_MAGIC;
    props->expand = expandFlag;
    props->spare = spare;
    props->traceFd = -1;
    props->loadFromStream = loadFromStream;
    props->loadFromFile = loadFromFile;
    props->unset = NULL;
    (void)unsetOperation;
    props->dump = dump;
    pthread_mutex_init(&props->cacheLock, NULL);
    openTrace(props);
    registryAdd(props);
    PKW_TRACE(props, PKW_TRACE_TRACE, "new properties object\n");
    *out = props;
    return 0;
}

int newPropsFromFile(PkwProps **out, const char *path, int expandFlag, int spare)
{
    if (!out)
        return PKW_PROPS_IO;
    if (!path || !*path)
        return PKW_PROPS_NOENT;
    int status = newProps(out, expandFlag, spare);
    if (status != 0)
        return status;
    status = loadFromFile(*out, path, expandFlag);
    if (status != 0)
        PKW_TRACE(*out, PKW_TRACE_ERROR, "Error in opening config file: ", path, "\n");
    return status;
}

int newPropsFromStream(PkwProps **out, FILE *stream, int expandFlag, int spare)
{
    if (!out || !stream)
        return PKW_PROPS_IO;
    int status = newProps(out, expandFlag, spare);
    if (status != 0)
        return status;
    status = loadFromStream(*out, stream, expandFlag);
    if (status != 0)
        PKW_TRACE(*out, PKW_TRACE_ERROR, "Error in opening config file from stream.\n");
    return status;
}

int freeProps(PkwProps *props)
{
    if (!pkwPropsValid(props))
        return PKW_PROPS_INVAL;
    registryRemove(props);
    dropEntries(props);
    pkwDropListCache(props);
    if (props->traceFd >= 0)
        close(props->traceFd);
    pthread_mutex_destroy(&props->cacheLock);
    props->magic = 0;
    free(props);
    return 0;
}

int pkwPropsStatusFromSecure(int secureStatus)
{
    switch (secureStatus) {
    case PKW_SECURE_NOT_FOUND:
        return PKW_PROPS_NOENT;
    case PKW_SECURE_BAD_OWNER:
    case PKW_SECURE_WORLD_WRITABLE:
    case PKW_SECURE_SYMBOLIC_LINK:
    case PKW_SECURE_HARD_LINKED:
        return PKW_PROPS_SECURITY;
    case PKW_SECURE_ACCESS_DENIED:
        return PKW_PROPS_PERM;
    default:
        return PKW_PROPS_IO;
    }
}

int loadFromFile(PkwProps *props, const char *path, int expandFlag)
{
    if (!pkwPropsValid(props))
        return PKW_PROPS_IO;
    if (!path || !*path)
        return PKW_PROPS_NOENT;
    PKW_TRACE(props, PKW_TRACE_TRACE, "loadFromFile ", path, "\n");
    if (props->loaded) {
        PKW_TRACE(props, PKW_TRACE_DEBUG, "free properties in reload\n");
        dropEntries(props);
        PKW_TRACE(props, PKW_TRACE_DEBUG, "destroy freelist in reload\n");
        pthread_mutex_lock(&props->cacheLock);
        pkwDropListCache(props);
        pthread_mutex_unlock(&props->cacheLock);
    }
    /* Configuration files choose sockets, log files and ignore lists even in
     * set-user-ID programs: only a file that root controls is read. */
    int secure = 0;
    FILE *stream = pkwFopenChecked(path, &secure);
    if (!stream) {
        props->loaded = 1;
        return pkwPropsStatusFromSecure(secure);
    }
    int status = loadFromStream(props, stream, expandFlag);
    fclose(stream);
    if (status == 0) {
        PKW_TRACE(props, PKW_TRACE_DEBUG, "loadFromStream is OK\n");
    } else {
        char number[16];
        snprintf(number, sizeof number, "%d", status);
        PKW_TRACE(props, PKW_TRACE_ERROR, "loadFromStream has error ", number, "\n");
    }
    return status;
}

/* ---- settings values of the directory agent ---- */

static char *ksetValue(PkwProps *props, const char *file)
{
    char path[64];
    snprintf(path, sizeof path, "/var/tolvenor/kset.%s", file);
    /* Opened without blocking, and only a regular file of bounded size: a FIFO
     * or device in its place must not hang the caller's name lookups. */
    int secure = 0;
    FILE *stream = pkwFopenUnchecked(path, &secure);
    if (!stream) {
        PKW_TRACE(props, PKW_TRACE_DEBUG, "Error to open kset file: ", path, "\n");
        return pkwDupString("<unknown>");
    }
    struct stat st;
    char *content = NULL;
    size_t got = 0;
    if (fstat(fileno(stream), &st) != 0 || st.st_size < 0 || st.st_size >= INT_MAX) {
        PKW_TRACE(props, PKW_TRACE_DEBUG, "Unexpected size of file.\n");
    } else if ((content = malloc((size_t)st.st_size + 1)) != NULL) {
        got = fread(content, 1, (size_t)st.st_size, stream);
        content[got] = '\0';
    }
    fclose(stream);
    char *value = pkwSettingValue(content, got);
    free(content);
    return value;
}

char *pkwSettingValue(char *content, size_t length)
{
    if (!content || length == 0)
        return pkwDupString("<unknown>");
    for (size_t i = 0; i < length; ++i) {
        int lastNewline = (i == length - 1 && content[i] == '\n');
        if ((content[i] == '\0' || pkwIsCntrl((unsigned char)content[i])) && !lastNewline)
            return pkwDupString("<unknown>");
    }
    char *start = content;
    while (*start && pkwIsSpace((unsigned char)*start))
        ++start;
    char *end = start + strlen(start);
    while (end > start && pkwIsSpace((unsigned char)end[-1]))
        *--end = '\0';
    return pkwDupString(start);
}

static void loadSetting(PkwProps *props)
{
    static const char *const files[] = {"host", "site", "domain", "zonename"};
    static const char *const names[] = {"JOINNAME", "SITE", "DOMAIN", "ZONE"};
    for (int i = 0; i < 4; ++i) {
        char *value = ksetValue(props, files[i]);
        if (value && i == 3 && strstr(value, "CN=")) {
            memmove(value, value + 3, strlen(value + 3) + 1);
            char *comma = strchr(value, ',');
            if (comma)
                *comma = '\0';
        }
        if (value)
            storeEntry(props, PKW_ENTRY_KSET, names[i], value, NULL);
    }
}

/* ---- lines ---- */

static int isSeparator(char c)
{
    return c == ' ' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == '\t' || c == ':' || c == '=';
}

static int endsWithOddBackslashes(const char *line)
{
    size_t len = strlen(line);
    return len > 0 && line[len - 1] == '\\' && pkwEscapedAt(line, len) == 1;
}

static void chopNewline(char *line)
{
    size_t len = strlen(line);
    if (len > 0 && line[len - 1] == '\n')
        line[len - 1] = '\0';
}

/* Reads the rest of an over-long line, so that its tail is not a line. */
static void skipRestOfLine(FILE *stream)
{
    int c;
    while ((c = getc(stream)) != EOF && c != '\n')
        ;
}

static int parseLine(PkwProps *props, char *line, int expandFlag)
{
    char *p = line;
    while (*p && pkwIsSpace((unsigned char)*p))
        ++p;
    if (!*p || *p == '#' || *p == '!')
        return 0;
    size_t keyEnd = 0;
    while (p[keyEnd] && !(isSeparator(p[keyEnd]) && !pkwEscapedAt(p, keyEnd)))
        ++keyEnd;
    char separator = p[keyEnd];
    p[keyEnd] = '\0';
    char *decoded = decodeEscapes(p);
    char *key = decoded ? stripQuotes(decoded) : NULL;
    free(decoded);
    if (!key)
        return PKW_PROPS_NOMEM;
    if (!*key) {
        free(key);
        return 0;
    }
    if (!separator) {
        int rc = storeEntry(props, PKW_ENTRY_PROPERTY, key, NULL, NULL);
        free(key);
        return rc;
    }
    char *value = p + keyEnd + 1;
    if ((separator == ':' || pkwIsSpace((unsigned char)separator)) && *value == '=')
        ++value;
    char *blanks = pkwNormaliseBlanks(value);
    char *controls = blanks ? pkwDecodeControls(blanks) : NULL;
    char *raw = controls ? pkwHandleDollars(props, controls, expandFlag) : NULL;
    if (controls && !raw) {
        PKW_TRACE(props, PKW_TRACE_ERROR, "Memory allocation failure. At following line in config file: ", controls,
                  "\n");
        raw = pkwDupString(controls);
    }
    char *unescaped = raw ? decodeEscapes(raw) : NULL;
    char *final = unescaped ? stripQuotes(unescaped) : NULL;
    free(blanks);
    free(controls);
    free(unescaped);
    if (!final) {
        free(raw);
        free(key);
        return PKW_PROPS_NOMEM;
    }
    PKW_TRACE(props, PKW_TRACE_TRACE, "Add property ", key, " = ", final, "\n");
    int rc = storeEntry(props, PKW_ENTRY_PROPERTY, key, final, raw);
    free(key);
    return rc;
}

int loadFromStream(PkwProps *props, FILE *stream, int expandFlag)
{
    if (!pkwPropsValid(props) || !stream)
        return PKW_PROPS_INVAL;
    props->loaded = 0;
    props->expand = expandFlag;
    loadSetting(props);
    char line[PKW_PROPS_LINE];
    for (;;) {
        if (!fgets(line, sizeof line, stream)) {
            if (ferror(stream)) {
                PKW_TRACE(props, PKW_TRACE_ERROR, "Error to read line from file\n");
                PKW_TRACE(props, PKW_TRACE_ERROR, "Fail to read line from config file.\n");
                props->loaded = 1;
                return PKW_PROPS_IO;
            }
            break;
        }
        size_t len = strlen(line);
        if (len == sizeof line - 1 && line[len - 1] != '\n' && !feof(stream)) {
            PKW_TRACE(props, PKW_TRACE_ERROR, "Error when parsing line: ", line, "\n");
            skipRestOfLine(stream);
            continue;
        }
        chopNewline(line);
        if (!line[0] || line[0] == '#' || line[0] == '!')
            continue;
        int overflow = 0;
        while (endsWithOddBackslashes(line) && !feof(stream)) {
            len = strlen(line);
            line[len - 1] = ' ';
            size_t room = sizeof line - len;
            if (room <= 1) {
                overflow = 1;
                break;
            }
            if (!fgets(line + len, (int)room, stream))
                break;
            size_t added = strlen(line + len);
            if (added == room - 1 && line[len + added - 1] != '\n' && !feof(stream)) {
                overflow = 1;
                break;
            }
            chopNewline(line + len);
        }
        if (overflow) {
            PKW_TRACE(props, PKW_TRACE_ERROR, "Error when parsing line: ", line, "\n");
            PKW_TRACE(props, PKW_TRACE_ERROR, "Fail to read line from config file.\n");
            props->loaded = 1;
            return PKW_PROPS_IO;
        }
        if (line[0] == '#' || line[0] == '!')
            continue;
        if (parseLine(props, line, expandFlag) == PKW_PROPS_NOMEM)
            PKW_TRACE(props, PKW_TRACE_ERROR, "Memory allocation error.\n");
    }
    props->loaded = 1;
    return 0;
}

/* ---- getters ---- */

static int setStatus(int *status, int value)
{
    if (status)
        *status = value;
    return value;
}

const char *getPropertyWithDefault_r(PkwProps *props, const char *name, const char *def, int *status)
{
    if (!pkwPropsValid(props) || !name) {
        setStatus(status, PKW_PROPS_INVAL);
        return NULL;
    }
    setStatus(status, 0);
    PkwPropEntry *e = pkwFindEntry(props, PKW_ENTRY_PROPERTY, name);
    PKW_TRACE(props, PKW_TRACE_TRACE, "getPropertyWithDefault_r ", name, e ? " found\n" : " default\n");
    return e ? e->value : def;
}

const char *getProperty(PkwProps *props, const char *name, int *status)
{
    return getPropertyWithDefault_r(props, name, NULL, status);
}

static const char *nonEmptyValue(PkwProps *props, const char *name, int *status)
{
    if (!pkwPropsValid(props) || !name) {
        setStatus(status, PKW_PROPS_INVAL);
        return NULL;
    }
    setStatus(status, 0);
    PkwPropEntry *e = pkwFindEntry(props, PKW_ENTRY_PROPERTY, name);
    return (e && e->value && e->value[0]) ? e->value : NULL;
}

long getInt(PkwProps *props, const char *name, long def, int *status)
{
    const char *value = nonEmptyValue(props, name, status);
    return value ? strtol(value, NULL, 10) : def;
}

unsigned long getUInt(PkwProps *props, const char *name, unsigned long def, int *status)
{
    const char *value = nonEmptyValue(props, name, status);
    return value ? strtoul(value, NULL, 0) : def;
}

int getBool(PkwProps *props, const char *name, int def, int *status)
{
    const char *value = nonEmptyValue(props, name, status);
    if (!value)
        return def;
    if (!strcasecmp(value, "true") || !strcasecmp(value, "yes") || !strcmp(value, "1"))
        return 1;
    if (!strcasecmp(value, "false") || !strcasecmp(value, "no") || !strcmp(value, "0"))
        return 0;
    return def;
}

void dump(PkwProps *props)
{
    if (!pkwPropsValid(props))
        return;
    for (PkwPropEntry *e = props->entries; e; e = e->next) {
        PKW_TRACE(props, PKW_TRACE_INFO, "TYPE: ", e->kind == PKW_ENTRY_KSET ? "KSET" : "PROPERTIES", " NAME: ",
                  e->name, " VALUE: ", e->value, " INTERVALUE: ", e->rawValue, "\n");
    }
}

void pkwPropsStatusText(int status, const char *subject, char *out, size_t size)
{
    if (!out || size == 0)
        return;
    subject = subject ? subject : "";
    switch (status) {
    case PKW_PROPS_SECURITY:
        snprintf(out, size,
                 "Error in parsing %s because of security reason.\nPlease make sure config file must be:\n"
                 "1. Owned by root.\n2. Not world writable.\n3. Not a symlink.\n4. Hardlink count must be 1.\n",
                 subject);
        break;
    case PKW_PROPS_NOENT:
        snprintf(out, size, "Error in parsing %s because file does not exist.", subject);
        break;
    case PKW_PROPS_PERM:
        snprintf(out, size, "Error in parsing %s because of permission denied.", subject);
        break;
    case PKW_PROPS_IO:
        snprintf(out, size, "Error in parsing %s.", subject);
        break;
    default:
        snprintf(out, size, "Error in parsing %s. Parameter value may not be expected. (error=%d)", subject, status);
        break;
    }
}
